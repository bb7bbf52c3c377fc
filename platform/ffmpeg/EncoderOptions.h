#pragma once

// Option strings of encoder inputs and outputs: splitting into arguments and reading them as the ffmpeg
// command-line tool reads the same options. Every function throws Exception with a clear text on bad input.

#include "platform/ffmpeg/FFmpegApi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace encoder {

// Splits a command-line text by the Microsoft C run-time rules: blanks and tabs separate arguments (any
// number of them); double quotes group text with blanks and are removed; backslashes are literal unless they
// stand before a double quote, where 2n backslashes give n backslashes and the quote delimits, and 2n+1 give
// n backslashes and a literal quote. Each unescaped quote toggles quoting (the classic rule: `""` inside a
// quoted run ends it and starts a new one, adding nothing).
std::vector<std::string> SplitArguments(std::string_view text);

// Numbers as the option strings write them, independent of the locale.
// A bit rate with an optional SI suffix: "128k" = 128000, "12.2k" = 12200, "1.5M" = 1500000.
int64_t ParseBitRate(const std::string& option, const std::string& value);
// A time in seconds ("2.5", "30", "5E-5") or as [-][HH:]MM:SS[.frac]; returns microseconds.
int64_t ParseTime(const std::string& option, const std::string& value);
// A non-negative whole number.
int ParseCount(const std::string& option, const std::string& value);

struct InputSettings {
    std::string format;       // -f: a demuxer name, or "waveinput"
    int sampleRate = 0;       // -ar
    int channels = 0;         // -ac
    std::string sampleFormat; // -sample_fmt (wave input: u8, s16 or s32)

    bool IsWaveInput() const { return format == "waveinput"; }
};

InputSettings ParseInputOptions(const std::string& text);

// One -map argument: input index and either a stream index or a stream kind (with an optional index among
// the streams of that kind).
struct StreamMap {
    int input = 0;
    int stream = -1;                         // absolute stream index, or -1
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN; // with stream == -1: every stream of this kind
    int kindIndex = -1;                      // with kind: only the kindIndex-th stream of that kind
    std::string text;
};

struct OutputSettings {
    std::string audioCodec;   // -c:a (encoder name; empty: the container's default)
    std::string videoCodec;   // -c:v
    int64_t audioBitRate = 0; // -b:a, bit/s; 0 = not set
    int64_t videoBitRate = 0; // -b:v
    int sampleRate = 0;       // -ar; 0 = not set
    int channels = 0;         // -ac
    int width = 0;            // -s
    int height = 0;
    std::string videoFilter;  // -vf
    bool noVideo = false;     // -vn
    bool noAudio = false;     // -an
    bool noSubtitles = false; // -sn
    int64_t startUs = 0;      // -ss, on the output's timeline
    int64_t durationUs = -1;  // -t; -1 = to the end
    std::vector<StreamMap> maps;
    std::optional<double> audioQscale; // -qscale or -qscale:a
    std::optional<double> videoQscale; // -qscale or -qscale:v
};

OutputSettings ParseOutputOptions(const std::string& text);

} // namespace encoder
