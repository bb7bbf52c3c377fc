/*
 * Parses option strings written in command-line style into input and output settings.
 * SplitArguments first breaks the text into arguments. ArgumentReader then walks them, pairing
 * each dash option with the value that follows it. Numeric values go through helpers that check
 * the range and throw an Exception naming the option and the value. Any unknown option, missing
 * value or stray argument throws, so settings are returned only when the whole string was
 * understood.
 */
#include "platform/ffmpeg/EncoderOptions.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegApi.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace encoder {

// Only space and tab separate arguments, and a double quote toggles quoting anywhere, so ab"c d"
// gives the single argument abc d. Backslashes count only before a quote, so C:\dir is kept as it
// is.
std::vector<std::string> SplitArguments(std::string_view text) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string argument;
        bool quoted = false;
        while (i < n) {
            const char c = text[i];
            if ((c == ' ' || c == '\t') && !quoted)
                break;
            if (c == '\\') {
                size_t backslashes = 0;
                while (i < n && text[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                // For example, two backslashes and a quote give one backslash and toggle quoting,
                // while three give one backslash and a literal quote.
                if (i < n && text[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1)
                        argument += '"';
                    else
                        quoted = !quoted;
                    ++i;
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += c;
            ++i;
        }
        // The argument is pushed even when empty, so "" yields one empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

namespace {

[[noreturn]] void InvalidValue(const std::string& option, const std::string& value) {
    throw Exception("Invalid value '" + value + "' for option '" + option + "'");
}

// A locale-independent decimal number that must use the whole text.
bool ParseDouble(std::string_view text, double& value) {
    // from_chars takes a leading minus but not a plus, so a plus is stripped first; it also parses
    // inf and nan, which isfinite rejects, and it does not skip whitespace.
    if (text.empty())
        return false;
    if (text.front() == '+')
        text.remove_prefix(1);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

} // namespace

int64_t ParseBitRate(const std::string& option, const std::string& value) {
    std::string_view number = value;
    double scale = 1;
    if (!number.empty()) {
        // Only the last character is checked, and only k accepts both cases: "128k" gives 128000
        // and "1.5M" gives 1500000.
        switch (number.back()) {
        case 'k':
        case 'K':
            scale = 1e3;
            break;
        case 'M':
            scale = 1e6;
            break;
        case 'G':
            scale = 1e9;
            break;
        default:
            break;
        }
        if (scale != 1)
            number.remove_suffix(1);
    }
    double parsed = 0;
    if (!ParseDouble(number, parsed) || parsed < 0)
        InvalidValue(option, value);
    const double bits = std::round(parsed * scale);
    // The cap is the int32 maximum, so "3G" (3000000000) is rejected.
    if (bits > static_cast<double>(std::numeric_limits<int32_t>::max()))
        InvalidValue(option, value);
    return static_cast<int64_t>(bits);
}

int64_t ParseTime(const std::string& option, const std::string& value) {
    double seconds = 0;
    // Plain seconds are tried first ("1.5" gives 1500000). Otherwise av_parse_time in duration
    // mode accepts forms such as "01:02:03.5", which gives 3723500000.
    if (ParseDouble(value, seconds)) {
        const double us = std::round(seconds * 1e6);
        if (std::fabs(us) > 1e15) // about 31 years: nothing real, and far from overflowing
            InvalidValue(option, value);
        return static_cast<int64_t>(us);
    }
    int64_t us = 0;
    if (ff().av_parse_time(&us, value.c_str(), 1) < 0)
        throw Exception("Invalid duration for " + option + ": " + value);
    return us;
}

int ParseCount(const std::string& option, const std::string& value) {
    int parsed = 0;
    const char* end = value.data() + value.size();
    // An empty value, a sign other than minus, trailing text or an out-of-range number all fail
    // here or in the checks below.
    auto [ptr, ec] = std::from_chars(value.data(), end, parsed);
    if (value.empty() || ec != std::errc() || ptr != end || parsed < 0)
        InvalidValue(option, value);
    return parsed;
}

namespace {

// Walks the arguments of one option string.
class ArgumentReader {
public:
    explicit ArgumentReader(const std::string& text) : m_arguments(SplitArguments(text)) {}

    // The next option name without its dash; false at the end.
    bool NextOption(std::string& name) {
        if (m_next >= m_arguments.size())
            return false;
        const std::string& argument = m_arguments[m_next++];
        // A lone "-" or an argument without a dash is rejected. A value read through Value may
        // begin with a dash, for example "-ss -1" reaches ParseTime.
        if (argument.size() < 2 || argument[0] != '-')
            throw Exception("Unexpected argument '" + argument + "'");
        name = argument.substr(1);
        return true;
    }

    const std::string& Value(const std::string& name) {
        if (m_next >= m_arguments.size())
            throw Exception("Missing argument for option '" + name + "'");
        return m_arguments[m_next++];
    }

private:
    std::vector<std::string> m_arguments;
    size_t m_next = 0;
};

[[noreturn]] void Unrecognized(const std::string& name) {
    throw Exception("Unrecognized option '" + name + "'");
}

// Bounds that keep every size computed from them far inside 32 bits.
constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 1000000;

// 0 passes these checks; only the upper bound is added to ParseCount's.
int ParseSampleRate(const std::string& option, const std::string& value) {
    const int rate = ParseCount(option, value);
    if (rate > kMaxSampleRate)
        InvalidValue(option, value);
    return rate;
}

int ParseChannels(const std::string& option, const std::string& value) {
    const int channels = ParseCount(option, value);
    if (channels > kMaxChannels)
        InvalidValue(option, value);
    return channels;
}

// Accepts "N", "N:M", "N:k" and "N:k:M" with k one of v, a, s or d. For example, "0:1" is input 0
// stream 1, and "1:a:0" is the first audio stream of input 1.
StreamMap ParseMap(const std::string& value) {
    StreamMap map;
    map.text = value;
    // The lambda is typed to return StreamMap so that "return fail();" compiles, though it always
    // throws.
    const auto fail = [&]() -> StreamMap { throw Exception("Invalid stream map '" + value + "'"); };
    const size_t colon = value.find(':');
    const std::string inputText = value.substr(0, colon);
    int input = 0;
    // With no colon, substr takes the whole text as the input index.
    auto [ptr, ec] = std::from_chars(inputText.data(), inputText.data() + inputText.size(), input);
    if (inputText.empty() || ec != std::errc() || ptr != inputText.data() + inputText.size() || input < 0)
        return fail();
    map.input = input;
    if (colon == std::string::npos)
        return map;
    std::string rest = value.substr(colon + 1);
    if (rest.empty())
        return fail();
    // A leading digit means an absolute stream index rather than a kind.
    if (rest[0] >= '0' && rest[0] <= '9') {
        int stream = 0;
        auto [p, e] = std::from_chars(rest.data(), rest.data() + rest.size(), stream);
        if (e != std::errc() || p != rest.data() + rest.size())
            return fail();
        map.stream = stream;
        return map;
    }
    switch (rest[0]) {
    case 'v':
        map.kind = AVMEDIA_TYPE_VIDEO;
        break;
    case 'a':
        map.kind = AVMEDIA_TYPE_AUDIO;
        break;
    case 's':
        map.kind = AVMEDIA_TYPE_SUBTITLE;
        break;
    case 'd':
        map.kind = AVMEDIA_TYPE_DATA;
        break;
    default:
        return fail();
    }
    if (rest.size() == 1)
        return map;
    if (rest[1] != ':' || rest.size() == 2)
        return fail();
    int kindIndex = 0;
    auto [p, e] = std::from_chars(rest.data() + 2, rest.data() + rest.size(), kindIndex);
    if (e != std::errc() || p != rest.data() + rest.size())
        return fail();
    map.kindIndex = kindIndex;
    return map;
}

} // namespace

InputSettings ParseInputOptions(const std::string& text) {
    InputSettings settings;
    ArgumentReader reader(text);
    std::string name;
    while (reader.NextOption(name)) {
        if (name == "f")
            settings.format = reader.Value(name);
        else if (name == "ar")
            settings.sampleRate = ParseSampleRate(name, reader.Value(name));
        else if (name == "ac")
            settings.channels = ParseChannels(name, reader.Value(name));
        else if (name == "sample_fmt")
            settings.sampleFormat = reader.Value(name);
        else
            Unrecognized(name);
    }
    // For wave input the rate and channel count must be positive, and the sample format defaults
    // to s16 and is limited to u8, s16 and s32.
    if (settings.IsWaveInput()) {
        if (settings.sampleRate <= 0)
            throw Exception("waveinput: the sample rate (-ar) must be positive");
        if (settings.channels <= 0)
            throw Exception("waveinput: the channel count (-ac) must be positive");
        if (settings.sampleFormat.empty())
            settings.sampleFormat = "s16";
        if (settings.sampleFormat != "u8" && settings.sampleFormat != "s16" && settings.sampleFormat != "s32")
            throw Exception("waveinput: unsupported sample format '" + settings.sampleFormat +
                            "' (u8, s16 or s32)");
    } else if (!settings.sampleFormat.empty()) {
        // A sample format given for any other input is rejected rather than ignored.
        throw Exception("Option 'sample_fmt' is only supported with -f waveinput");
    }
    return settings;
}

OutputSettings ParseOutputOptions(const std::string& text) {
    OutputSettings settings;
    ArgumentReader reader(text);
    std::string name;
    while (reader.NextOption(name)) {
        if (name == "c:a") {
            settings.audioCodec = reader.Value(name);
        } else if (name == "c:v") {
            settings.videoCodec = reader.Value(name);
        } else if (name == "b:a") {
            settings.audioBitRate = ParseBitRate(name, reader.Value(name));
        } else if (name == "b:v") {
            settings.videoBitRate = ParseBitRate(name, reader.Value(name));
        } else if (name == "ar") {
            settings.sampleRate = ParseSampleRate(name, reader.Value(name));
        } else if (name == "ac") {
            settings.channels = ParseChannels(name, reader.Value(name));
        } else if (name == "s") {
            const std::string& value = reader.Value(name);
            int width = 0;
            int height = 0;
            // "0x0" is what a caller writes for a picture of unknown size: as with the other numbers, not
            // set.
            if (value != "0x0" && ff().av_parse_video_size(&width, &height, value.c_str()) < 0)
                throw Exception("Invalid frame size: '" + value + "'");
            settings.width = width;
            settings.height = height;
        } else if (name == "vf") {
            settings.videoFilter = reader.Value(name);
        } else if (name == "vn") {
            settings.noVideo = true;
        } else if (name == "an") {
            settings.noAudio = true;
        } else if (name == "sn") {
            settings.noSubtitles = true;
        } else if (name == "ss") {
            const std::string& value = reader.Value(name);
            settings.startUs = ParseTime(name, value);
            // ParseTime accepts signed values, so a negative start is rejected here.
            if (settings.startUs < 0)
                InvalidValue(name, value);
        } else if (name == "t") {
            const std::string& value = reader.Value(name);
            settings.durationUs = ParseTime(name, value);
            if (settings.durationUs < 0)
                InvalidValue(name, value);
        } else if (name == "map") {
            settings.maps.push_back(ParseMap(reader.Value(name)));
        } else if (name == "qscale" || name == "qscale:a" || name == "qscale:v") {
            const std::string& value = reader.Value(name);
            double quality = 0;
            if (!ParseDouble(value, quality) || quality < 0 || quality > 255)
                InvalidValue(name, value);
            if (name != "qscale:v")
                settings.audioQscale = quality;
            if (name != "qscale:a")
                settings.videoQscale = quality;
        } else {
            Unrecognized(name);
        }
    }
    return settings;
}

} // namespace encoder
