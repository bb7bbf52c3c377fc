// The INI reader on arbitrary files. Every key the file seems to hold is read; then one new value is written
// and the file read again: the new value reads back exactly, and no value that was not touched changes.

#include "platform/core/Exception.h"
#include "platform/ini/FastIniFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Section and key names as the raw lines spell them; a few more or fewer than the reader sees is harmless,
// each is only asked for.
std::vector<std::pair<std::string, std::string>> NamesIn(std::string_view text) {
    std::set<std::string> sections, keys;
    sections.insert("");
    size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; // a byte-order mark

    while (pos < text.size() && sections.size() < 16 && keys.size() < 32) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = Trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            sections.insert(std::string(Trimmed(line.substr(1, line.size() - 2))));
        else if (const size_t equals = line.find('='); equals != std::string_view::npos)
            keys.insert(std::string(Trimmed(line.substr(0, equals))));
    }
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& section : sections)
        for (const std::string& key : keys)
            names.emplace_back(section, key);
    return names;
}

const char kMissing[] = "\x01missing";

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::InputFile file("state.ini", {data, size});
    const std::vector<std::pair<std::string, std::string>> names = NamesIn(text);

    // The value written holds every character that needs care: line breaks, the escape marker, "=" and "[".
    const std::string section = "tunelay fuzz";
    const std::string key = "written";
    const std::string value = "@esc:a=b\r\n[c]\\n\x01";

    std::vector<std::string> before;
    {
        TFastIniFile ini(file.Path().string());
        try {
            for (const auto& [s, k] : names) {
                before.push_back(ini.ReadString(s, k, kMissing));
                ini.ReadInteger(s, k, 7);
                ini.ReadBool(s, k, true);
                ini.ValueExists(s, k);
                ini.SectionExists(s);
            }
            ini.WriteString(section, key, value);
            ini.UpdateFile();
        } catch (const Exception&) {
            return 0; // a file that cannot be read is refused, which is all that is asked
        }
    }

    TFastIniFile again(file.Path().string());
    FUZZ_CHECK(again.ReadString(section, key, kMissing) == value);
    for (size_t i = 0; i < names.size(); ++i)
        if (!SameName(names[i].first, section) || !SameName(names[i].second, key))
            FUZZ_CHECK(again.ReadString(names[i].first, names[i].second, kMissing) == before[i]);
    return 0;
}
