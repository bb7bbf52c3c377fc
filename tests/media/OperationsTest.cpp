/*
 * Tests the media operations at two levels. It checks the option texts handed to the encoder
 * (SecondsText, Get3gpFrameSize, ConvertOutputOptions, JoinOutputOptions) and RepeatCount's
 * arithmetic and refusals. It then runs ConvertMediaFile, JoinMediaFiles, RepeatMediaToLength,
 * MixAudioFiles and AddMusicToMedia through a TFFEncoder on generated media, judging each output
 * by probing and decoding it. Each Operations test gets its own encoder and Media folder from
 * EncoderTest; a file is generated the first time a test asks for it. Failures are checked by
 * their exact Exception message and by the output being absent or left as it was.
 */
#include "media/Operations.h"

#include "media/AddMusic.h"
#include "media/MixAudio.h"
#include "media/Probe.h"
#include "tests/media/OperationFixtures.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <clocale>

namespace {

// The leading options shared by every output that is neither FLV, AMR nor 3GP. The expected texts
// below append the stream-type and window pieces to it and are compared byte for byte, double
// spaces included.
const std::string kBase = "-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4  -b:v 320k";

// The cases follow C's %.15G rule on the seconds value. Whole seconds have no decimal point and
// trailing zeros are dropped. 100 µs stays "0.0001", but 50 µs becomes "5E-5" with an upper-case
// E. 123456789012345678 µs is rounded to 15 significant digits, "123456789012.346".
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
    // The microsecond value is streamed into the failure so a wrong case can be told apart from
    // the others.
    for (const auto& c : cases)
        EXPECT_EQ(SecondsText(c.us), c.text) << c.us;
}

// If SecondsText or ConvertOutputOptions formatted through the C locale, a comma locale would turn
// "12.5" into "12,5" and the option text would no longer parse.
TEST(OptionTexts, SecondsTextIgnoresTheLocale) {
    // A locale with a decimal comma must not reach the option text.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before the locale is switched.
    const std::string saved = old ? old : "C";
    bool switched = false;
    // The first of these locales that is installed is used; machines often lack all of them, which
    // is why the test does not fail then.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    // Both the bare seconds text and a full option text with a window (length 2.5 s, start 0) are
    // checked while the comma locale is active.
    EXPECT_EQ(SecondsText(12500000), "12.5");
    EXPECT_EQ(ConvertOutputOptions("a.mp4", "128:96", 2500000, 0, 0), kBase + " -ss 0 -t  2.5 -qscale 4 ");
    // Restored before the test ends so later tests don't run under a comma locale. EXPECT_EQ does
    // not return early, so this line is reached even when a check fails.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched)
        GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked under the current one only";
}

// The smallest of the five 3GP sizes whose width is at least the given width. Each bound is
// inclusive: 128 gives "128:96" and 129 gives "176:144". Widths of zero or less get the smallest
// size; anything above 704 gets "1408:1152".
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
        // Each width is checked with heights 0 and 100000, so only the width can decide the size.
        EXPECT_EQ(Get3gpFrameSize(c.width, 0), c.size) << c.width;
        EXPECT_EQ(Get3gpFrameSize(c.width, 100000), c.size) << "the height is not consulted";
    }
}

// The extension is matched regardless of letter case. FLV drops the base options entirely. AMR and
// 3GP use mono 8 kHz 12.2k audio, and only 3GP adds the scale filter from frameSize plus -sn. Type
// 1 appends -vn and type 2 appends -an. "/x.y/noextension" gets the base options, so a dot in a
// folder name is not taken as an extension.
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
    // The output path is streamed with each failure, since several cases share a type and window.
    for (const auto& c : cases)
        EXPECT_EQ(ConvertOutputOptions(c.output, c.frameSize, c.length, c.start, c.type), c.options)
            << c.output;
}

// A join has its own spelling: its 3GP text has three spaces before -vf, and its window always
// starts at 0 and runs for the given duration. A duration of zero or less adds no window, the same
// as a convert with no length.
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

namespace {

using namespace opfixtures;
using testsupport::ProbeMedia;

// The count is the ceiling of target over source, never below 1. 25 s over 10 s gives 3; exactly
// 30 s gives 3, not 4. Targets of zero or less still give 1, and 10000 repeats is still accepted.
TEST(RepeatCount, SmallestCountThatReachesTheTarget) {
    const int64_t s = 1000000;
    struct Case {
        int64_t target, source;
        int32_t count;
    } cases[] = {
        {25 * s, 10 * s, 3},  {30 * s, 10 * s, 3},   {4 * s, 10 * s, 1}, {0, 10 * s, 1},
        {-25 * s, 10 * s, 1}, {10000 * s, s, 10000}, {1, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepeatCount(c.target, c.source, "m.mp3"), c.count) << c.target << " / " << c.source;
}

// A source length of zero or less raises the undetermined-length message. A count above 10000
// raises the too-many message; for example 10001 s over 1 s is 10001. Each message carries the
// path after "\r\n".
TEST(RepeatCount, RefusesSourcesWithoutLengthAndAbsurdCounts) {
    EXPECT_EQ(MessageOf([] { RepeatCount(5000000, 0, "/a/m.mp3"); }), "文件的时长无法确定!\r\n/a/m.mp3");
    EXPECT_EQ(MessageOf([] { RepeatCount(5000000, -1, "/a/m.mp3"); }), "文件的时长无法确定!\r\n/a/m.mp3");
    const std::string tooMany = "文件需要重复的次数过多!\r\n/a/m.mp3";
    EXPECT_EQ(MessageOf([] { RepeatCount(10001000000, 1000000, "/a/m.mp3"); }), tooMany);
    // Counts that a 32-bit count would wrap into small or negative numbers.
    EXPECT_EQ(MessageOf([] { RepeatCount(INT64_MAX, 1, "/a/m.mp3"); }), tooMany);
    // 2^32 over 1 narrowed to 32 bits would be 0. Refusing it shows the limit is checked on the
    // 64-bit quotient before any narrowing.
    EXPECT_EQ(MessageOf([] { RepeatCount(int64_t(1) << 32, 1, "/a/m.mp3"); }), tooMany);
}

// A named fixture, so that each test here skips or fails through RequireFFmpeg before touching the
// encoder.
class Operations : public EncoderTest {};

// The checks run in order: a missing or empty file fails the media-file check first, and a file
// that passes it then meets the stream-type check. Type 2 on an audio-only tone and type 1 on a
// silent video each name the file with the matching message.
TEST_F(Operations, ConvertChecksItsSourceInOrder) {
    const std::string empty = media.Path("empty.mp4");
    testsupport::WriteFile(empty, "");
    const std::string garbage = media.Path("garbage.mp4");
    testsupport::WriteFile(garbage, std::string(4096, 'x'));
    const std::string audio = media.Tone(440, 1);
    const std::string silent = media.Video(1);
    struct Case {
        std::string source;
        int32_t type;
        std::string message;
    } cases[] = {
        {media.Path("missing.mp4"), 0, "文件不是有效的多媒体文件!\r\n" + media.Path("missing.mp4")},
        {empty, 0, "文件不是有效的多媒体文件!\r\n" + empty},
        {audio, 2, "文件中不包含视频!\r\n" + audio},
        {silent, 1, "文件中不包含音频!\r\n" + silent},
    };
    const std::string output = media.Path("out.mp4");
    for (const auto& c : cases) {
        EXPECT_EQ(MessageOf([&] { ConvertMediaFile(encoder, c.source, output, 0, 0, c.type, true); }),
                  c.message);
        EXPECT_FALSE(fs::exists(output));
    }
    // Garbage passes the first check but fails to open. Its message continues with the library's
    // reason after the path, so only the prefix is compared.
    const std::string opened = MessageOf([&] { ConvertMediaFile(encoder, garbage, output, 0, 0, 0, true); });
    // rfind with position 0 returns 0 only when the message starts with that text.
    EXPECT_EQ(opened.rfind("文件打开失败!\r\n" + garbage + "\r\n", 0), 0u) << opened;
    EXPECT_FALSE(fs::exists(output));
}

// The audio-only check fails on a silent video before the output is opened, so a file already at
// the output path keeps its contents.
TEST_F(Operations, ConvertKeepsAnExistingOutputWhenACheckFails) {
    const std::string output = media.Path("keep.mp3");
    testsupport::WriteFile(output, "old");
    MessageOf([&] { ConvertMediaFile(encoder, media.Video(1), output, 0, 0, 1, true); });
    EXPECT_EQ(testsupport::ReadFile(output), "old");
}

// Every file is checked against the stream type and the first one that fails is named. The output
// is rewritten as "old" before each case, so each case's own refusal is what keeps it.
TEST_F(Operations, JoinChecksEachFileInOrderAndKeepsAnExistingOutputWhenACheckFails) {
    const std::string withSound = media.Video(1, 440);
    const std::string silent = media.Video(1);
    const std::string audio = media.Tone(440, 1);
    const std::string output = media.Path("joined.mp4");
    struct Case {
        std::vector<std::string> files;
        int32_t type;
        std::string message;
    } cases[] = {
        {{withSound, silent}, 0, "文件中不包含音频!\r\n" + silent},
        {{withSound, audio}, 0, "文件中不包含视频!\r\n" + audio},
        {{withSound, media.Path("none.mp4")}, 0, "文件不是有效的多媒体文件!\r\n" + media.Path("none.mp4")},
        {{withSound, silent}, 1, "文件中不包含音频!\r\n" + silent},
        {{audio, withSound}, 2, "文件中不包含视频!\r\n" + audio},
    };
    // With sound in the first file, a silent later file is refused under type 0.
    // JoinAcceptsASilentFirstFileFollowedByOneWithSound shows the opposite order is accepted.
    for (const auto& c : cases) {
        testsupport::WriteFile(output, "old");
        EXPECT_EQ(MessageOf([&] { JoinMediaFiles(encoder, c.files, output, 0, c.type, true); }), c.message);
        EXPECT_EQ(testsupport::ReadFile(output), "old");
    }
}

// The output is refused however it reaches the input: the same path, a symbolic link, a hard link,
// or a path with "." and "..". A separate copy whose name differs only in letter case is refused
// as well.
TEST_F(Operations, AnOutputThatNamesAnInputIsRefusedAndTheInputKept) {
    const std::string source = media.Copy(media.Video(1, 440), "source.mp4");
    const std::string before = testsupport::ReadFile(source);
    const std::string link = media.Path("link.mp4");
    fs::create_symlink(source, link);
    const std::string hard = media.Path("hard.mp4");
    fs::create_hard_link(source, hard);
    // The string is built first; the "sub" folder it walks through exists before any operation
    // sees the path.
    const std::string dotted = media.Path("./sub/../source.mp4");
    fs::create_directory(media.Path("sub"));
    // Two files here; one on a memory card that ignores letter case.
    const std::string otherCase = media.Copy(source, "SOURCE.MP4");
    // Each output is tried with convert (with and without a 1 s window), with a join that has the
    // source as its second file, and with a repeat. The source's bytes must be unchanged after
    // every refusal.
    for (const std::string& output : {source, link, hard, dotted, otherCase}) {
        SCOPED_TRACE(output);
        const std::string refused = "输出文件不能与输入文件相同!\r\n" + output;
        EXPECT_EQ(MessageOf([&] { ConvertMediaFile(encoder, source, output, 0, 0, 0, true); }), refused);
        EXPECT_EQ(MessageOf([&] { ConvertMediaFile(encoder, source, output, 1000000, 0, 0, false); }),
                  refused);
        EXPECT_EQ(MessageOf([&] {
                      JoinMediaFiles(encoder, {media.Video(1, 440), source}, output, 0, 0, true);
                  }),
                  refused);
        EXPECT_EQ(MessageOf([&] { RepeatMediaToLength(encoder, source, output, 3000000, 0, 0, true); }),
                  refused);
        EXPECT_EQ(testsupport::ReadFile(source), before);
    }
}

// ---- Runs -----------------------------------------------------------------------------------------------

TEST_F(Operations, ExtractAudioAndVideo) {
    // A 2 s test pattern carrying a 440 Hz tone; both extractions read from this one file.
    const std::string source = media.Video(2, 440);
    const std::string sound = media.Path("sound.mp3");
    ConvertMediaFile(encoder, source, sound, 0, 0, kStreamAudioOnly, true);
    auto probed = ProbeMedia(sound);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 0);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_EQ(probed.first("audio")->codec, "mp3");
    EXPECT_NEAR(probed.duration, 2.0, 0.1);
    const auto pcm = testsupport::DecodeAudio(sound);
    // Measured between 0.5 s and 1.5 s to stay clear of encoder start-up and end effects; the
    // level must be within 10% of the generated amplitude.
    EXPECT_NEAR(ToneAt(pcm, 440, 0.5, 1.5), kFullScale, kFullScale * 0.1);

    const std::string picture = media.Path("picture.avi");
    ConvertMediaFile(encoder, source, picture, 0, 0, kStreamVideoOnly, true);
    // The AVI output must hold only mpeg4 video at the source's 160-pixel width.
    probed = ProbeMedia(picture, true);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("audio"), 0);
    ASSERT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.first("video")->codec, "mpeg4");
    EXPECT_EQ(probed.first("video")->width, 160);
    // 2 s at 25 fps is 50 frames, give or take one.
    EXPECT_NEAR(static_cast<double>(probed.first("video")->frames), 50, 1);
}

TEST_F(Operations, CutKeepsTheWindow) {
    const std::string output = media.Path("cut.mp4");
    // Arguments are length then start: 2 s from 1.5 s, which is 1.5 to 3.5 s of a 5 s clip.
    ConvertMediaFile(encoder, media.Video(5, 440), output, 2000000, 1500000, kStreamAll, true);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 2.0, 0.15);
}

TEST_F(Operations, ExtractedSoundKeepsItsPlaceAcrossGapsAndOverlaps) {
    // Each timeline sound builds its own source, whose sound has gaps or overlaps, and must come
    // out of an audio-only convert at the same times.
    for (const testsupport::TimelineSound& sound : testsupport::TimelineSounds()) {
        const std::string source = media.Path(sound.name);
        sound.make(source);
        const std::string output = media.Path(sound.name + ".mp3");
        ConvertMediaFile(encoder, source, output, 0, 0, kStreamAudioOnly, true);
        testsupport::ExpectSoundOnTimeline(testsupport::DecodeAudio(output), sound);
    }
}

TEST_F(Operations, ACutAndAJoinKeepAStretchWithoutSoundInItsPlace) {
    const std::string gap = media.Path("gap.mkv");
    testsupport::MakeSoundGapVideo(gap);
    // 1 s to 5 s: 440 Hz to 1 s, silence to 3 s, 880 Hz to 4 s.
    const std::string cut = media.Path("cut.mp4");
    // Length 4 s from a start of 1 s.
    ConvertMediaFile(encoder, gap, cut, 4000000, 1000000, kStreamAll, true);
    // The tone checks stop 0.2 s short of each change of sound, and each tone is also checked
    // absent across the silent stretch.
    testsupport::ExpectSoundOnTimeline(
        testsupport::DecodeAudio(cut),
        {"cut",
         nullptr,
         4.0,
         testsupport::TimelineSounds().front().level,
         3.0,
         {{440, 0.2, 0.8, true}, {440, 1.2, 2.9, false}, {880, 1.2, 2.9, false}, {880, 3.2, 3.8, true}}});
    // Joined: the silence stays at 2 s to 4 s of the first part, and the next part starts at 6 s.
    const std::string joined = media.Path("joined.mp4");
    // The joined file is 8 s, so the gap video is 6 s and its silence must not be closed up before
    // the second part.
    JoinMediaFiles(encoder, {gap, media.Video(2, 1000)}, joined, 0, kStreamAll, true);
    const auto pcm = testsupport::DecodeAudio(joined);
    const auto sounds = testsupport::TimelineSounds();
    testsupport::ExpectSoundOnTimeline(pcm, sounds.front(), 0, false);
    // Decoded samples are interleaved stereo: halving the count gives sample frames, and dividing
    // those by 44100 gives seconds.
    EXPECT_NEAR(pcm.size() / 2 / 44100.0, 8.0, 0.1);
    EXPECT_NEAR(testsupport::ToneOnset(testsupport::Channel(pcm, 2, 0), 44100, 1000, kFullScale), 6.0, 0.05);
}

TEST_F(Operations, ThreeGpAndAmrOutputs) {
    const std::string source = media.Video(2, 440);
    const std::string threeGp = media.Path("out.3gp");
    // A 3GP output keeps both streams but converts them to h263 video and mono 8 kHz amr_nb audio.
    ConvertMediaFile(encoder, source, threeGp, 0, 0, kStreamAll, true);
    auto probed = ProbeMedia(threeGp);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("video"), 1);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_EQ(probed.first("video")->codec, "h263");
    EXPECT_EQ(probed.first("video")->width, 176); // 160 pixels wide: "176:144"
    EXPECT_EQ(probed.first("video")->height, 144);
    EXPECT_EQ(probed.first("audio")->codec, "amr_nb");
    EXPECT_EQ(probed.first("audio")->sampleRate, 8000);
    EXPECT_EQ(probed.first("audio")->channels, 1);

    const std::string amr = media.Path("out.AMR");
    // Written as "out.AMR": the extension is matched regardless of case, so the AMR options still
    // apply.
    ConvertMediaFile(encoder, source, amr, 0, 0, kStreamAudioOnly, true);
    probed = ProbeMedia(amr);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 0);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_EQ(probed.first("audio")->codec, "amr_nb");
    EXPECT_NEAR(probed.duration, 2.0, 0.1);
}

TEST_F(Operations, ARealMediaOutputIsRefusedClearlyAndLeavesNoFile) {
    // FFmpeg's RealMedia muxer holds neither mpeg4 nor mp3, the codecs of the base options.
    const std::string output = media.Path("out.rm");
    const std::string message =
        MessageOf([&] { ConvertMediaFile(encoder, media.Video(1, 440), output, 0, 0, kStreamAll, true); });
    // The message must start with the refusal text and carry a reason after it, and no file may be
    // left at the output path.
    EXPECT_EQ(message.rfind("不能进行转换!\r\n", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("不能进行转换!\r\n").size());
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(Operations, JoinThreeClipsInOrder) {
    // Clips of 1 s, 2 s and 1.5 s, so the second clip covers 1 s to 3 s of the joined timeline.
    const std::vector<std::string> clips = {media.Video(1, 440), media.Video(2, 1000), media.Video(1.5, 440)};
    const std::string output = media.Path("joined.mp4");
    JoinMediaFiles(encoder, clips, output, 0, kStreamAll, true);
    auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 4.5, 0.15);
    // In order: the second clip's tone sits between 1 and 3 seconds.
    const auto pcm = testsupport::DecodeAudio(output);
    EXPECT_GT(ToneAt(pcm, 1000, 1.5, 2.5), kFullScale * 0.8);
    EXPECT_LT(ToneAt(pcm, 440, 1.5, 2.5), kFullScale * 0.05);
    // 3.3 to 4.3 s lies wholly inside the third clip, which starts at 3 s.
    EXPECT_GT(ToneAt(pcm, 440, 3.3, 4.3), kFullScale * 0.8);

    // Cut to a duration on the joined timeline.
    JoinMediaFiles(encoder, clips, output, 3000000, kStreamAll, true);
    // A 3 s duration ends exactly where the second clip ends.
    probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_NEAR(probed.duration, 3.0, 0.15);
}

TEST_F(Operations, JoinAcceptsASilentFirstFileFollowedByOneWithSound) {
    const std::string output = media.Path("joined.mp4");
    // A silent first file followed by one with sound is accepted, and the join still gives one
    // video stream of 2 s.
    JoinMediaFiles(encoder, {media.Video(1), media.Video(1, 440)}, output, 0, kStreamAll, true);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 1);
    EXPECT_NEAR(probed.duration, 2.0, 0.15);
}

// testsrc gives video only, so the join runs as video-only. The first source is 720 wide, above
// 704, and the second is 320 wide.
TEST_F(Operations, ThreeGpJoinTakesItsPictureSizeFromTheLastFile) {
    const std::string wide = media.Path("wide.mp4");
    testsupport::RunFFmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=720x96:rate=25:duration=1", "-c:v", "mpeg4", wide});
    const std::string narrow = media.Path("narrow.mp4");
    testsupport::RunFFmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=320x96:rate=25:duration=1", "-c:v", "mpeg4", narrow});
    const std::string output = media.Path("joined.3gp");
    // A 3GP join takes its size from the last file: 320 gives "352:288".
    JoinMediaFiles(encoder, {wide, narrow}, output, 0, kStreamVideoOnly, true);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.first("video")->width,
              352); // 320 wide: "352:288"; the first file would give "1408:1152"
    EXPECT_EQ(probed.first("video")->height, 288);
    EXPECT_NEAR(probed.duration, 2.0, 0.15);
}

TEST_F(Operations, JoinOfOneFileConvertsIt) {
    const std::string output = media.Path("single.mp3");
    // A join of one file runs as a single convert, here giving a 2 s audio-only MP3.
    JoinMediaFiles(encoder, {media.Video(2, 440)}, output, 0, kStreamAudioOnly, true);
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 0);
    EXPECT_NEAR(probed.duration, 2.0, 0.1);
}

// A 2 s, 1000 Hz tone. A 5 s target needs three passes cut short; a given 2 s source length needs
// exactly two for 4 s; a 1 s target needs one pass cut to half.
TEST_F(Operations, RepeatReachesTheTargetLength) {
    const std::string source = media.Tone(1000, 2);
    struct Case {
        int64_t target;
        int64_t sourceLength; // 0: probed
        double seconds;
    } cases[] = {{5000000, 0, 5.0}, {4000000, 2000000, 4.0}, {1000000, 0, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Every case writes the same output path, so each run must replace the previous output.
        const std::string output = media.Path("repeat.mp3");
        RepeatMediaToLength(encoder, source, output, c.target, c.sourceLength, kStreamAll, true);
        const auto probed = ProbeMedia(output);
        ASSERT_TRUE(probed.ok);
        EXPECT_NEAR(probed.duration, c.seconds, 0.1);
        const auto pcm = testsupport::DecodeAudio(output);
        // The tone must still sound in the last half second, so the final repetition is not silent
        // or cut off early.
        EXPECT_GT(ToneAt(pcm, 1000, c.seconds - 0.6, c.seconds - 0.1), kFullScale * 0.8);
    }
}

// A phone video stored on its side comes out standing, at its upright size, whatever the operation: the
// size rules (3GP's by width, a join's by its first file) see the upright picture.
TEST_F(Operations, PhoneVideosComeOutUprightFromEveryOperation) {
    // A 240x400 portrait scene stored turned by -90, and a 400x240 landscape scene stored upright
    // with no display matrix, each 2 s with a tone.
    const std::string phone = media.TurnedVideo(-90, 240, 400, 2, 440);
    const std::string landscape = media.TurnedVideo(0, 400, 240, 2, 440);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> run;
        const char* output;
        int width;
        int height;
        std::vector<double> at;
    };
    const Case cases[] = {
        {"extract video",
         [&](const std::string& out) { ConvertMediaFile(encoder, phone, out, 0, 0, kStreamVideoOnly, true); },
         "picture.mp4",
         240,
         400,
         {0.2}},
        {"cut",
         [&](const std::string& out) {
             // A 1 s window starting at 0.5 s.
             ConvertMediaFile(encoder, phone, out, 1000000, 500000, kStreamAll, true);
         },
         "cut.mp4",
         240,
         400,
         {0.2}},
        // 240 wide: "352:288"; read lying down, 400 wide, it would be "704:576".
        {"3gp",
         [&](const std::string& out) { ConvertMediaFile(encoder, phone, out, 0, 0, kStreamAll, true); },
         "out.3gp",
         352,
         288,
         {0.2}},
        {"join, portrait first",
         [&](const std::string& out) {
             // A join takes its picture size from its first file, so portrait first gives 240x400.
             JoinMediaFiles(encoder, {phone, landscape}, out, 0, kStreamAll, true);
         },
         "portrait_first.mp4",
         240,
         400,
         {0.5, 2.5}},
        {"join, landscape first",
         [&](const std::string& out) {
             JoinMediaFiles(encoder, {landscape, phone}, out, 0, kStreamAll, true);
         },
         "landscape_first.avi",
         400,
         240,
         {0.5, 2.5}},
    };
    // The join cases are checked at 0.5 s and 2.5 s, one point inside each 2 s part.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = media.Path(c.output);
        c.run(output);
        for (double at : c.at)
            testsupport::ExpectUpright(output, c.width, c.height, at);
    }
}

// A phone's clip at 30 fps, then 15 fps: every frame reaches the output, in its place, in every container
// the program writes, and through a join of two files of those rates.
TEST_F(Operations, VariableRateVideosKeepEveryFrame) {
    const std::string clip = media.VariableRateVideo();
    // Each container the program writes, 3GP included, must keep every numbered frame at the time
    // VariableRateTime gives for it.
    for (const char* ext : {".mp4", ".3gp", ".flv", ".avi"}) {
        SCOPED_TRACE(ext);
        const std::string output = media.Path(std::string("clip") + ext);
        ConvertMediaFile(encoder, clip, output, 0, 0, kStreamAll, true);
        testsupport::ExpectEveryNumberedFrame(output, testsupport::VariableRateTime);
    }
    const std::string joined = media.Path("joined.mp4");
    // Frames 0-29 at 30 fps followed by frames 30-59 at 15 fps, numbered on from each other, so
    // the joined file is checked with the same timing as the single clip.
    JoinMediaFiles(encoder, {media.NumberedFrames(0, 30, 30), media.NumberedFrames(30, 30, 15)}, joined, 0,
                   kStreamAll, true);
    testsupport::ExpectEveryNumberedFrame(joined, testsupport::VariableRateTime);
}

// A clip whose rate changes, in Matroska, whose header claims the average rate: every picture reaches the
// output where the clip shows it, in every video container the program writes, and through a join with a clip
// of another rate.
TEST_F(Operations, AVariableRateMatroskaClipKeepsEveryPicture) {
    const std::string clip = media.VariableRateClip(".mkv");
    // Each video output must hold the same distinct pictures as the Matroska clip.
    for (const char* ext : {".mp4", ".flv", ".avi"}) {
        SCOPED_TRACE(ext);
        const std::string output = media.Path(std::string("clip") + ext);
        ConvertMediaFile(encoder, clip, output, 0, 0, kStreamAll, true);
        testsupport::ExpectSameDistinctPictures(output, clip);
    }
    // One second at 25 fps and one more at the same rate, 50 pictures, so this file's rate does
    // not change.
    const std::string steady = media.VariableRateClip(".mkv", 25, 1, 25, 1); // 50 pictures at 25 fps
    const std::string joined = media.Path("joined.mp4");
    JoinMediaFiles(encoder, {clip, steady}, joined, 0, kStreamAll, true);
    // The joined picture count must equal the two sources' counts added, so no picture is dropped
    // or doubled where the files meet.
    EXPECT_EQ(testsupport::DistinctPictureTimes(joined).size(),
              testsupport::DistinctPictureTimes(clip).size() +
                  testsupport::DistinctPictureTimes(steady).size());
}

TEST_F(Operations, ASetOutputFailureRaisesAndWritesNothing) {
    // An extension no format matches; the encoder refuses it when setting up the output.
    const std::string output = media.Path("out.notaformat");
    const std::string message =
        MessageOf([&] { ConvertMediaFile(encoder, media.Video(1, 440), output, 0, 0, kStreamAll, true); });
    EXPECT_EQ(message.rfind("不能进行转换!\r\n", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("不能进行转换!\r\n").size()) << "the encoder's reason follows";
    EXPECT_FALSE(fs::exists(output));
}

// A 5 s source written to AVI, whose output passes 16 KiB long before the run ends.
TEST_F(Operations, ARunThatFailsIsReportedAndLeavesNoOutput) {
    const std::string source = media.Video(5, 440);
    const std::string output = media.Path("broken_off.avi");
    std::string message;
    {
        // Writing fails once the output passes 16 KiB (EFBIG): a run that breaks off half-way.
        testsupport::FileSizeLimit limit(16 * 1024);
        // The limit lives only inside this block, so the checks and later tests write without it.
        message = MessageOf([&] { ConvertMediaFile(encoder, source, output, 0, 0, kStreamAll, true); });
    }
    EXPECT_EQ(message.rfind("不能进行转换!\r\n", 0), 0u) << message;
    // Unlike a failure to open the output, this run had opened and partly written its file, and
    // the operation removes it.
    EXPECT_FALSE(fs::exists(output)) << "no partial output is left behind";
}

// The timer's callbacks run while ConvertMediaFile is still inside its call, so the operation lets
// Qt events through while it waits for its run.
TEST_F(Operations, ASecondRequestDuringARunIsRefusedAndTheFirstFinishes) {
    const std::string source = media.Video(5, 440);
    const std::string other = media.Video(1, 440);
    const std::string output = media.Path("first.mp4");
    const std::string second = media.Path("second.mp4");
    std::vector<std::string> messages;
    int duringRun = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Counts callbacks that came while the encoder reported a run in progress; at least one is
        // needed for the refusals to prove anything.
        duringRun += encoder.Running();
        messages.push_back(
            MessageOf([&] { ConvertMediaFile(encoder, other, second, 0, 0, kStreamAll, true); }));
    });
    timer.start();
    ConvertMediaFile(encoder, source, output, 0, 0, kStreamAll, true);
    // Stopped before the closing convert, so no callback can interfere with it.
    timer.stop();

    ASSERT_FALSE(messages.empty());
    EXPECT_GT(duringRun, 0);
    for (const auto& m : messages)
        EXPECT_EQ(m, "Cannot ClearTasks while working.");
    EXPECT_FALSE(fs::exists(second));
    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_NEAR(probed.duration, 5.0, 0.15);
    // Once the first is over the encoder takes requests again.
    ConvertMediaFile(encoder, other, second, 0, 0, kStreamAll, true);
    EXPECT_TRUE(ProbeMedia(second).ok);
}

// The output is refused at open with a permission error, for each stream type. Each type writes
// its own file name, so the cases don't share a file.
TEST_F(Operations, AFailedRunKeepsAnExistingOutputItNeverOpened) {
    const std::string source = media.Video(1, 440);
    for (const int32_t type : {kStreamAll, kStreamAudioOnly, kStreamVideoOnly}) {
        const std::string output = media.Path("kept" + std::to_string(type) + ".mp4");
        testsupport::WriteFile(output, "the user's own file");
        std::string message;
        {
            FailingOutputOpen failing;
            message = MessageOf([&] { ConvertMediaFile(encoder, source, output, 0, 0, type, true); });
        }
        // The refusal text is followed by the library's open error, naming the output path.
        EXPECT_EQ(message, "不能进行转换!\r\nCould not open output file '" + output + "': Permission denied");
        // The run never opened this file, so the operation must not delete it, unlike a run that
        // wrote part of its output.
        ASSERT_TRUE(fs::exists(output)) << type;
        EXPECT_EQ(testsupport::ReadFile(output), "the user's own file") << type;
    }
}

TEST_F(Operations, ARunThatWritesNoFrameFailsAndLeavesNoOutput) {
    const std::string source = media.Video(2, 440);
    struct Case {
        int64_t start;
        int32_t type;
    };
    // Every window starts at or beyond the end of the 2 s source, so the run writes no frame of
    // the kept streams.
    for (const Case c : {Case{5'000'000, kStreamAll}, Case{3'000'000, kStreamAudioOnly},
                         Case{10'000'000, kStreamVideoOnly}}) {
        const std::string output = media.Path("nothing" + std::to_string(c.type) + ".mp4");
        const std::string message =
            MessageOf([&] { ConvertMediaFile(encoder, source, output, 1'000'000, c.start, c.type, true); });
        EXPECT_EQ(message.rfind("不能进行转换!\r\nNo frame was written to output file", 0), 0u) << message;
        EXPECT_FALSE(fs::exists(output)) << c.type;
    }
    // A window that reaches into the file still works.
    const std::string output = media.Path("tail.mp4");
    // Starting at 1.5 s, the 1 s window holds only the source's last 0.5 s.
    ConvertMediaFile(encoder, source, output, 1'000'000, 1'500'000, kStreamAll, true);
    EXPECT_NEAR(ProbeMedia(output).duration, 0.5, 0.1);
}

// The window between the end of a run and the moment its wait sees it: whatever runs there comes from
// outside the operation. On a wedged encoder the wait never ends; the guard turns that into a failure.
TEST_F(Operations, UsesFromOutsideAfterTheRunEndedAreRefusedAndTheOperationEndsNormally) {
    const std::string source = media.Video(2, 440);
    const std::string other = media.Video(1, 440);
    const std::string output = media.Path("window.mp4");
    // Each entry point that could reach the encoder from outside: probing, task setup, the
    // embedded decoder, and a whole convert.
    const std::vector<std::pair<std::string, std::function<void()>>> uses = {
        {"IsMediaFile", [&] { IsMediaFile(encoder, other); }},
        {"GetMultiMediaInfo",
         [&] {
             TMultiMediaInfo info;
             GetMultiMediaInfo(encoder, other, info);
         }},
        {"ClearTasks", [&] { encoder.ClearTasks(); }},
        {"AddTask",
         [&] {
             TInputOptions input;
             InitInputOptions(input);
             encoder.AddTask(other, input);
         }},
        {"EmbeddedDecoder", [&] { encoder.EmbeddedDecoder().OpenFile(other, ""); }},
        {"ConvertMediaFile",
         [&] { ConvertMediaFile(encoder, other, media.Path("second.mp4"), 0, 0, kStreamAll, true); }},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        std::string message;
        bool allFinishedWhenUsed = false;
        // The helper gets the encoder's Running and AllFinished tests and the use to make. The use
        // is recorded together with whether AllFinished held at that moment.
        testsupport::AtTheEndOfARun atTheEnd([&] { return encoder.Running(); },
                                             [&] { return encoder.AllFinished(); },
                                             [&] {
                                                 allFinishedWhenUsed = encoder.AllFinished();
                                                 message = MessageOf(use);
                                             });
        {
            testsupport::HangGuard guard(120, "the operation whose run was finished when " + name + " came");
            ConvertMediaFile(encoder, source, output, 0, 0, kStreamAll, true);
        }
        // Done shows the use actually ran, and allFinishedWhenUsed shows it came after the run
        // ended but while the operation still held the encoder.
        EXPECT_TRUE(atTheEnd.Done());
        EXPECT_TRUE(allFinishedWhenUsed);
        EXPECT_EQ(message, "Cannot ClearTasks while working.");
        EXPECT_NEAR(ProbeMedia(output).duration, 2.0, 0.15);
        // The embedded decoder's refused OpenFile leaves no file open in it.
        EXPECT_EQ(encoder.EmbeddedDecoder().CurrentFileName(), "");
        EXPECT_FALSE(fs::exists(media.Path("second.mp4")));
    }
    // Once the operation is over the encoder takes requests again.
    EXPECT_TRUE(IsMediaFile(encoder, other));
    ConvertMediaFile(encoder, other, media.Path("second.mp4"), 0, 0, kStreamAll, true);
    EXPECT_TRUE(ProbeMedia(media.Path("second.mp4")).ok);
}

// A file cut short after its header (a download broken off half-way): every operation on it fails alike,
// whichever of its streams the output keeps, and leaves no output.
TEST_F(Operations, ATruncatedInputFailsEveryOperation) {
    const std::string whole = media.Path("whole_faststart.mp4");
    // faststart moves the index to the front, so a cut copy still has a header that describes the
    // whole file while its data ends early.
    testsupport::RunFFmpeg({"-i", media.Video(3, 440), "-c", "copy", "-movflags", "+faststart", whole});
    const std::string bytes = testsupport::ReadFile(whole);
    const std::string music = media.Tone(1000, 1);
    // The file is cut at half and at seven tenths of its bytes and rewritten under the same name
    // each time.
    for (const double share : {0.5, 0.7}) {
        const std::string truncated = media.Path("truncated.mp4");
        testsupport::WriteFile(truncated, bytes.substr(0, static_cast<size_t>(bytes.size() * share)));
        const std::string output = media.Path("from_truncated.mp4");
        const std::string sound = media.Path("from_truncated.mp3");
        const std::vector<std::pair<std::string, std::function<void()>>> operations = {
            {"convert", [&] { ConvertMediaFile(encoder, truncated, output, 0, 0, kStreamAll, true); }},
            {"extract audio",
             [&] { ConvertMediaFile(encoder, truncated, sound, 0, 0, kStreamAudioOnly, true); }},
            {"extract video",
             [&] { ConvertMediaFile(encoder, truncated, output, 0, 0, kStreamVideoOnly, true); }},
            {"join",
             [&] {
                 // The same truncated file joined to itself.
                 JoinMediaFiles(encoder, {truncated, truncated}, output, 0, kStreamAll, true);
             }},
            {"mix", [&] { MixAudioFiles(encoder, truncated, music, sound, 128, 20); }},
            {"add music", [&] { AddMusicToMedia(encoder, truncated, music, output, 128, 20); }},
        };
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(name + " of " + std::to_string(share));
            const std::string message = MessageOf(operation);
            // Every operation's message must say the file is truncated, whichever streams it
            // keeps.
            EXPECT_NE(message.find("the file is truncated"), std::string::npos) << message;
            // Both outputs are checked after each operation, so none of them leaves a file that a
            // later operation's check would mistake for its own.
            EXPECT_FALSE(fs::exists(output));
            EXPECT_FALSE(fs::exists(sound));
        }
    }
}

} // namespace
