// The option splitter and parsers on arbitrary text. Bad text raises Exception and nothing else; what the
// splitter returns, quoted back by the same rules, splits into the same arguments.

#include "platform/core/Exception.h"
#include "platform/ffmpeg/EncoderOptions.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string_view>

namespace {

// An argument quoted for the Microsoft C run-time rules: always in quotes, backslashes doubled where they
// come before a quote (an embedded one or the closing one), embedded quotes escaped.
std::string Quote(const std::string& argument) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 6) {
        case 0: {
            const std::vector<std::string> arguments = encoder::SplitArguments(text);
            std::string joined;
            for (const std::string& argument : arguments)
                joined += Quote(argument) + " ";
            FUZZ_CHECK(encoder::SplitArguments(joined) == arguments);
            break;
        }
        case 1:
            encoder::ParseInputOptions(text);
            break;
        case 2:
            encoder::ParseOutputOptions(text);
            break;
        case 3:
            encoder::ParseBitRate("-b:a", text);
            break;
        case 4:
            encoder::ParseTime("-ss", text);
            break;
        case 5:
            FUZZ_CHECK(encoder::ParseCount("-ac", text) >= 0);
            break;
        }
    } catch (const Exception&) {
        // the refusal asked for
    }
    return 0;
}
