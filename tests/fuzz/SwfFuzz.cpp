// The SWF header check and inflater on arbitrary files. The type follows the first three bytes alone; the
// inflater either writes a whole uncompressed file of the length the header gives, or fails and leaves no
// target behind.

#include "media/Probe.h"
#include "platform/core/Exception.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>

using fuzzsupport::InputFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputFile source("input.swf", {data, size});

    int expectedType = 0;
    if (size >= 4 && std::memcmp(data, "FWS", 3) == 0)
        expectedType = 1;
    else if (size >= 4 && std::memcmp(data, "CWS", 3) == 0)
        expectedType = 2;
    FUZZ_CHECK(GetSwfType(source.Path().string()) == expectedType);

    const std::filesystem::path target = fuzzsupport::ScratchFolder() / "inflated.swf";
    try {
        SwfInflate(source.Path().string(), target.string());
    } catch (const Exception&) {
        FUZZ_CHECK(!std::filesystem::exists(target));
        return 0;
    }
    FUZZ_CHECK(size >= 8);
    const uint32_t length =
        uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    std::ifstream in(target, std::ios::binary);
    const std::string inflated((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove(target);
    FUZZ_CHECK(inflated.size() == length);
    FUZZ_CHECK(std::memcmp(inflated.data(), "FWS", 3) == 0 &&
               std::memcmp(inflated.data() + 3, data + 3, 5) == 0);
    return 0;
}
