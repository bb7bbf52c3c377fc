// Option strings: the argument splitting rules and the reading of every input and output option.

#include "platform/core/Exception.h"
#include "platform/ffmpeg/EncoderOptions.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

using encoder::ParseInputOptions;
using encoder::ParseOutputOptions;
using encoder::SplitArguments;

namespace {

using Args = std::vector<std::string>;

// One input text and the exact argument list it must split into; an empty list means no argument
// at all, unlike {""}, which is one empty argument.
struct SplitCase {
    const char* text;
    Args expected;
};

// Spaces and tabs separate arguments outside quotes. Each unescaped double quote toggles quoting
// and is dropped, so "" alone still makes one empty argument, and an unterminated quote runs to
// the end. Backslashes count only before a quote: 2n give n backslashes and the quote toggles,
// while 2n+1 give n backslashes and a literal quote.
TEST(EncoderOptions, SplitsByTheCRunTimeRules) {
    const SplitCase cases[] = {
        {"", {}},
        {"   \t  ", {}},
        {"-c:a libmp3lame  -b:a 128k", {"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"\t-an\t\t-vn  ", {"-an", "-vn"}},
        {"-vf \"scale=176:144\" -sn  -qscale 4 ", {"-vf", "scale=176:144", "-sn", "-qscale", "4"}},
        {"\"a b\"c d", {"a bc", "d"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"x \"\" y", {"x", "", "y"}},
        // Backslashes are literal unless they stand before a double quote.
        {"c:\\dir\\file.mp4", {"c:\\dir\\file.mp4"}},
        {"a\\\\b", {"a\\\\b"}},
        {"a\\\"b", {"a\"b"}},         // 1 backslash + quote: a literal quote
        {"a\\\\\"b c\"", {"a\\b c"}}, // 2 backslashes + quote: one backslash, quote delimits
        {"a\\\\\\\"b", {"a\\\"b"}},   // 3 backslashes + quote: one backslash and a literal quote
        {"\"a\\\\\"", {"a\\"}},       // 2 backslashes before the closing quote
        // The classic rule: each unescaped quote toggles, so "" inside quotes adds nothing.
        {"\"a\"\"b\"", {"ab"}},
        {"\"a\"\"b c\"", {"ab c"}},
        {"\"unterminated text", {"unterminated text"}},
    };
    // EXPECT rather than ASSERT, so every case is tried even after one fails; the printed text
    // names the case that did.
    for (const SplitCase& c : cases)
        EXPECT_EQ(SplitArguments(c.text), c.expected) << "text: " << c.text;
}

// The parsing tests share this fixture, so RequireFFmpeg runs once before the first of them; the
// splitting test above stands outside it.
class EncoderOptionsParse : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::RequireFFmpeg(); }
};

// Rates take k and M suffixes with fractions: 12.2k is 12200 and 1.5M is 1500000. Times become
// microseconds: 2.5 s is 2500000 and 5E-5 s is 50. -map takes an input and a stream number (0:1)
// or a kind (1:a). A -qscale with no stream letter sets both qscales.
TEST_F(EncoderOptionsParse, ReadsEveryOutputOptionTheProgramWrites) {
    const auto s =
        ParseOutputOptions("-c:a libmp3lame  -b:a 12.2k -ar 8000 -ac 1 -c:v mpeg4 -s 352x288 -b:v 1.5M "
                           "-vf \"scale=176:144\" -sn -vn -an -ss 2.5 -t  5E-5 -map 0:1 -map 1:a "
                           "-qscale 4 ");
    EXPECT_EQ(s.audioCodec, "libmp3lame");
    EXPECT_EQ(s.videoCodec, "mpeg4");
    EXPECT_EQ(s.audioBitRate, 12200);
    EXPECT_EQ(s.videoBitRate, 1500000);
    EXPECT_EQ(s.sampleRate, 8000);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.width, 352);
    EXPECT_EQ(s.height, 288);
    EXPECT_EQ(s.videoFilter, "scale=176:144");
    EXPECT_TRUE(s.noSubtitles);
    EXPECT_TRUE(s.noVideo);
    EXPECT_TRUE(s.noAudio);
    EXPECT_EQ(s.startUs, 2500000);
    EXPECT_EQ(s.durationUs, 50);
    ASSERT_EQ(s.maps.size(), 2u);
    EXPECT_EQ(s.maps[0].input, 0);
    EXPECT_EQ(s.maps[0].stream, 1);
    EXPECT_EQ(s.maps[1].input, 1);
    EXPECT_EQ(s.maps[1].kind, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(s.audioQscale && s.videoQscale);
    EXPECT_EQ(*s.audioQscale, 4);
    EXPECT_EQ(*s.videoQscale, 4);
}

// An explicit zero reads the same as no option. With nothing given, the duration is -1, a value -t
// itself refuses, so it stands apart from any given length; the start defaults to 0.
TEST_F(EncoderOptionsParse, ZeroValuesAndAnEmptyStringLeaveEverythingUnset) {
    const auto s = ParseOutputOptions("-b:a 0k -ar 0 -b:v 0k -s 0x0 -ac 0");
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    EXPECT_EQ(s.channels, 0);
    EXPECT_EQ(s.audioBitRate, 0);
    EXPECT_EQ(s.sampleRate, 0);
    EXPECT_EQ(s.videoBitRate, 0);
    const auto empty = ParseOutputOptions("");
    EXPECT_EQ(empty.durationUs, -1);
    EXPECT_EQ(empty.startUs, 0);
    EXPECT_TRUE(empty.maps.empty());
    EXPECT_FALSE(empty.audioQscale || empty.videoQscale);
}

// Plain seconds, with a fraction or exponent, or clock form ending in seconds: 01:30.5 is 90.5 s,
// 90500000 us. 2.04 must give exactly 2040000, though 2.04 as a double times a million lies just
// below it.
TEST_F(EncoderOptionsParse, TimesInSecondsAndClockForm) {
    const std::pair<const char*, int64_t> cases[] = {
        {"0", 0},           {"30", 30000000}, {"12.5", 12500000},     {"2.04", 2040000},     {"5E-5", 50},
        {"1e2", 100000000}, {"90", 90000000}, {"00:01:30", 90000000}, {"01:30.5", 90500000},
    };
    for (const auto& [text, us] : cases)
        EXPECT_EQ(encoder::ParseTime("t", text), us) << text;
}

// A :a or :v suffix confines -qscale to that kind; value_or(-1) makes an unset video qscale fail
// the comparison instead of throwing.
TEST_F(EncoderOptionsParse, StreamSpecifiedQscaleAppliesToItsKindOnly) {
    const auto audio = ParseOutputOptions("-qscale:a 2");
    EXPECT_TRUE(audio.audioQscale.has_value());
    EXPECT_FALSE(audio.videoQscale.has_value());
    const auto video = ParseOutputOptions("-qscale:v 3");
    EXPECT_FALSE(video.audioQscale.has_value());
    EXPECT_EQ(video.videoQscale.value_or(-1), 3);
}

// Each string must throw Exception with exactly this text: the alias -acodec is unknown like any
// other name, -c:a at the end lacks its value, -ac 1000 is out of range, and a word without a dash
// is stray.
TEST_F(EncoderOptionsParse, BadOutputOptionsFailWithAClearText) {
    const std::pair<const char*, const char*> cases[] = {
        {"-foo 1", "Unrecognized option 'foo'"},
        {"-acodec mp3", "Unrecognized option 'acodec'"},
        {"-c:a", "Missing argument for option 'c:a'"},
        {"-ar abc", "Invalid value 'abc' for option 'ar'"},
        {"-ar -8000", "Invalid value '-8000' for option 'ar'"},
        {"-ac 1000", "Invalid value '1000' for option 'ac'"},
        {"-b:a 12x", "Invalid value '12x' for option 'b:a'"},
        {"-s big", "Invalid frame size: 'big'"},
        {"-ss soon", "Invalid duration for ss: soon"},
        {"-t -5", "Invalid value '-5' for option 't'"},
        {"-map x:1", "Invalid stream map 'x:1'"},
        {"-map 0:q", "Invalid stream map '0:q'"},
        {"-qscale high", "Invalid value 'high' for option 'qscale'"},
        {"stray", "Unexpected argument 'stray'"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseOutputOptions(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message) << text;
        }
    }
}

// -f waveinput needs a positive -ar and -ac; -sample_fmt defaults to s16 and takes u8, s16 or s32.
// Without waveinput, -sample_fmt is refused, and output-only options such as -ss are unknown here.
TEST_F(EncoderOptionsParse, WaveInputOptions) {
    const auto s = ParseInputOptions("-f waveinput -ar 44100 -ac 2 -sample_fmt s16");
    EXPECT_TRUE(s.IsWaveInput());
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.sampleFormat, "s16");
    EXPECT_EQ(ParseInputOptions("-f waveinput -ar 8000 -ac 1").sampleFormat, "s16");
    EXPECT_EQ(ParseInputOptions("-f waveinput -ar 8000 -ac 1 -sample_fmt u8").sampleFormat, "u8");
    EXPECT_FALSE(ParseInputOptions("").IsWaveInput());

    const std::pair<const char*, const char*> failures[] = {
        {"-f waveinput -ac 2", "waveinput: the sample rate (-ar) must be positive"},
        {"-f waveinput -ar 0 -ac 2", "waveinput: the sample rate (-ar) must be positive"},
        {"-f waveinput -ar 44100", "waveinput: the channel count (-ac) must be positive"},
        {"-f waveinput -ar 44100 -ac 2 -sample_fmt flt",
         "waveinput: unsupported sample format 'flt' (u8, s16 or s32)"},
        {"-sample_fmt s16", "Option 'sample_fmt' is only supported with -f waveinput"},
        {"-ss 5", "Unrecognized option 'ss'"},
    };
    for (const auto& [text, message] : failures) {
        try {
            ParseInputOptions(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), message) << text;
        }
    }
}

} // namespace
