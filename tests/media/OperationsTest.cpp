#include "media/Operations.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

const std::string kBase = "-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4  -b:v 320k";

TEST(OptionTexts, SecondsText) {
    struct Case {
        int64_t us;
        const char* text;
    } cases[] = {
        {12500000, "12.5"},
        {30000000, "30"},
        {0, "0"},
        {2040000, "2.04"},
        {50, "5E-5"},
        {100, "0.0001"},
        {99, "9.9E-5"},
        {1, "1E-6"},
        {90000000, "90"},
        {2500000, "2.5"},
        {-50, "-5E-5"},
        {1234567, "1.234567"},
        {7200000000, "7200"},
        {123456789012345678, "123456789012.346"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecondsText(c.us), c.text) << c.us;
}

TEST(OptionTexts, SecondsTextIgnoresTheLocale) {
    // A locale with a decimal comma must not reach the option text.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    EXPECT_EQ(SecondsText(12500000), "12.5");
    EXPECT_EQ(ConvertOutputOptions("a.mp4", "128:96", 2500000, 0, 0), kBase + " -ss 0 -t  2.5 -qscale 4 ");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched)
        GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked under the current one only";
}

TEST(OptionTexts, ThreeGpFrameSizeByWidth) {
    struct Case {
        int width;
        const char* size;
    } cases[] = {
        {-5, "128:96"},   {0, "128:96"},      {128, "128:96"},     {129, "176:144"},
        {176, "176:144"}, {177, "352:288"},   {352, "352:288"},    {353, "704:576"},
        {704, "704:576"}, {705, "1408:1152"}, {1920, "1408:1152"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get3gpFrameSize(c.width, 0), c.size) << c.width;
        EXPECT_EQ(Get3gpFrameSize(c.width, 100000), c.size) << "the height is not consulted";
    }
}

TEST(OptionTexts, ConvertOptionsByExtensionStreamTypeAndWindow) {
    struct Case {
        const char* output;
        const char* frameSize;
        int64_t length, start;
        int32_t type;
        std::string options;
    } cases[] = {
        {"/x/out.mp4", "128:96", 0, 0, 0, kBase + " -qscale 4 "},
        {"/x/out.mp3", "128:96", 0, 0, 1, kBase + " -vn  -qscale 4 "},
        {"/x/out.avi", "128:96", 0, 0, 2, kBase + " -an  -qscale 4 "},
        {"/x/OUT.FLV", "128:96", 0, 0, 0, " -qscale 4 "},
        {"/x/out.flv", "128:96", 0, 0, 1, " -vn  -qscale 4 "},
        {"/x/out.amr", "128:96", 0, 0, 1, "-ac 1 -ar 8000 -b:a 12.2k  -vn  -qscale 4 "},
        {"/x/out.3gp", "704:576", 0, 0, 0, "-ac 1 -ar 8000 -b:a 12.2k -vf \"scale=704:576\" -sn  -qscale 4 "},
        {"/x/out.3GP", "128:96", 0, 0, 2,
         "-ac 1 -ar 8000 -b:a 12.2k -vf \"scale=128:96\" -sn  -an  -qscale 4 "},
        {"/x/noextension", "128:96", 0, 0, 0, kBase + " -qscale 4 "},
        {"/x.y/noextension", "128:96", 0, 0, 0, kBase + " -qscale 4 "},
        // A window only when the length is above 0, whatever the start.
        {"/x/out.mp4", "128:96", 0, 5000000, 0, kBase + " -qscale 4 "},
        {"/x/out.mp4", "128:96", -1, 5000000, 0, kBase + " -qscale 4 "},
        {"/x/out.mp4", "128:96", 2500000, 0, 0, kBase + " -ss 0 -t  2.5 -qscale 4 "},
        {"/x/out.mp3", "128:96", 2040000, 12500000, 1, kBase + " -vn  -ss 12.5 -t  2.04 -qscale 4 "},
        // Any other stream type adds no piece.
        {"/x/out.mp4", "128:96", 0, 0, 3, kBase + " -qscale 4 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertOutputOptions(c.output, c.frameSize, c.length, c.start, c.type), c.options)
            << c.output;
}

TEST(OptionTexts, JoinOptionsUseTheirOwnThreeGpSpellingAndWindow) {
    struct Case {
        const char* output;
        int64_t duration;
        int32_t type;
        std::string options;
    } cases[] = {
        {"/x/out.mp4", 0, 0, kBase + " -qscale 4 "},
        {"/x/out.mp4", 90000000, 0, kBase + " -ss 0 -t  90 -qscale 4 "},
        {"/x/out.mp4", -3, 0, kBase + " -qscale 4 "},
        {"/x/out.mp3", 25000000, 1, kBase + " -vn  -ss 0 -t  25 -qscale 4 "},
        {"/x/out.3gp", 0, 0, "-ac 1 -ar 8000 -b:a 12.2k   -vf \"scale=352:288\" -sn  -qscale 4 "},
        {"/x/out.Flv", 0, 2, " -an  -qscale 4 "},
        {"/x/out.amr", 4000000, 1, "-ac 1 -ar 8000 -b:a 12.2k  -vn  -ss 0 -t  4 -qscale 4 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinOutputOptions(c.output, "352:288", c.duration, c.type), c.options) << c.output;
}

} // namespace
