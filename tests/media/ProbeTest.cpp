/*
 * Tests the media probe: the frame-count and time-format arithmetic, GetMultiMediaInfo and
 * IsMediaFile on files made with FFmpeg, and the SWF type check and inflation. Each media test
 * runs on the fixture's encoder and then inspects its embedded decoder, because whether a probe
 * leaves that decoder open, closed or untouched is part of the behaviour checked. Compressed SWF
 * files are built in memory with zlib and probed through temporary copies. The fixture records
 * this process's leftover copies before each test and requires the same list afterwards, so a copy
 * a probe fails to delete fails the test that made it.
 */
#include "media/Probe.h"
#include "media/Files.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs the action and returns the message of the Exception it throws, or the sentinel "(no
// exception)" when it returns normally; exceptions of other types are not caught here and reach
// the test framework.
std::string ExceptionText(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

// The temporary copies of this process (its id is part of their names) still lying in its temporary folder.
std::vector<std::string> LeftoverCopies() {
    std::vector<std::string> names;
    const fs::path folder = GetProcessTempFolder(false);
    // A folder that was never created holds no copies, and iterating a missing folder would throw.
    if (!fs::exists(folder))
        return names;
    // The process id between underscores, so that pid 12 does not match a name that carries 123.
    const std::string ownId = "_" + std::to_string(::getpid()) + "_";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 tests only for the prefix: a name counts when it starts with
        // qvsoft_temp_ and also carries this process's id.
        if (name.rfind("qvsoft_temp_", 0) == 0 && name.find(ownId) != std::string::npos)
            names.push_back(entry.path().string());
    }
    return names;
}

// Writes the four bytes lowest first, as the SWF length field stores them: 0x01020304 gives 04 03
// 02 01. The cast to unsigned keeps the shifts well defined for the negative lengths the refusal
// tests use.
std::string LittleEndian32(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

std::string Deflate(const std::string& bytes) {
    // compressBound gives the most compress2 can need, so the buffer cannot overflow; compress2
    // then sets size to the real length, which trims the buffer.
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    // Level 9. EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in
    // functions returning void.
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// A compressed SWF: "CWS", the version, the length field, then the body as one zlib stream.
std::string CompressedSwf(const std::string& body, int32_t lengthField) {
    // The byte 0x0a is the version. The length field is written as given, so a test can make it
    // disagree with the body.
    return "CWS" + std::string(1, '\x0a') + LittleEndian32(lengthField) + Deflate(body);
}

std::string CompressedSwf(const std::string& body) {
    // The length an SWF header claims counts its own 8 header bytes too: a 1000-byte body gives
    // 1008.
    return CompressedSwf(body, static_cast<int32_t>(body.size() + 8));
}

// The compressed form of an uncompressed SWF file.
std::string Compress(const std::string& fws) {
    // Keeps bytes 3 to 7 of the uncompressed file (version and length) and deflates everything
    // from byte 8. The length already gives the uncompressed size, so it stays correct.
    return "CWS" + fws.substr(3, 5) + Deflate(fws.substr(8));
}

// Every media test shares one encoder, whose embedded decoder the probes open, and one temporary
// folder.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        RequireFFmpeg();
        // Records the copies already present, so the check in TearDown sees only those this test
        // adds.
        leftoversBefore = LeftoverCopies();
    }
    void TearDown() override { EXPECT_EQ(LeftoverCopies(), leftoversBefore); }

    TempDir dir;
    TFFEncoder encoder;
    std::vector<std::string> leftoversBefore;
};

} // namespace

TEST(ProbeArithmetic, FrameCountRoundsHalvesToEvenAndSaturates) {
    struct Case {
        int64_t durationUs;
        int32_t numerator;
        int32_t denominator;
        int32_t expected;
    };
    // Each case is a duration in microseconds times numerator over denominator. 1.25 s at 10 a
    // second is 12.5 frames, which rounds to the even 12; 4.004 s at 30000/1001 is exactly 120. -1
    // and 0 give 0, the int64 extremes saturate to the int32 limits, a zero denominator gives 0
    // and a negative one a negative count.
    const Case cases[] = {
        {1'250'000, 10, 1, 12},        // 12.5 goes to the even neighbour
        {1'750'000, 10, 1, 18},        // 17.5 likewise
        {2'500'000, 1, 1, 2},          //
        {10'000'000, 25, 1, 250},      //
        {4'004'000, 30000, 1001, 120}, // 120.0 after 4.004 s at 29.97
        {4'000'000, 30000, 1001, 120}, // 119.88
        {-1, 10, 1, 0},                // a missing duration
        {0, 25, 1, 0},                 //
        {INT64_MAX, 30000, 1001, INT32_MAX},
        {INT64_MIN, 10, 1, INT32_MIN},
        {10'000'000, 25, 0, 0}, // no division by zero
        {10'000'000, 25, -1, -250},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameCountOf(c.durationUs, c.numerator, c.denominator), c.expected)
            << c.durationUs << " x " << c.numerator << "/" << c.denominator;
}

TEST(ProbeArithmetic, FormatMsTime) {
    // 3,723,004 ms is 1 h 2 min 3 s 4 ms. Hours are not wrapped (360,000,000 ms shows 100 hours),
    // a negative time gets a leading minus, and INT64_MIN, whose magnitude no int64 can hold,
    // still gives its full text.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "00:00:00.000"},      {3'723'004, "01:02:03.004"}, {360'000'000, "100:00:00.000"},
        {59'999, "00:00:59.999"}, {60'000, "00:01:00.000"},    {3'600'000, "01:00:00.000"},
        {999, "00:00:00.999"},    {-1'500, "-00:00:01.500"},   {INT64_MIN, "-2562047788015:12:55.808"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(FormatMsTime(ms), text) << ms;
}

TEST_F(ProbeTest, ReadsWhatTheFileHolds) {
    const fs::path video = dir / "video.mp4";
    MakeVideo(video, 10, 64, 48, 25, 440);
    const fs::path shortTone = dir / "short.wav";
    MakeTone(shortTone, 440, 1.25);
    const fs::path longerTone = dir / "longer.wav";
    MakeTone(longerTone, 440, 1.75, 22050, 1);
    const fs::path ntsc = dir / "ntsc.mkv"; // Matroska gives no stream duration: the file's is used
    // 120 frames at 30000/1001 a second last 4.004 s, the case that gives exactly 120 in the
    // arithmetic test.
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001", "-frames:v", "120", "-c:v", "mpeg4",
               ntsc.string()});

    TMultiMediaInfo info;
    ASSERT_TRUE(GetMultiMediaInfo(encoder, video.string(), info));
    EXPECT_NEAR(info.Duration, 10'000'000, 60'000);
    EXPECT_TRUE(info.HasVideo);
    EXPECT_TRUE(info.HasAudio);
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.Height, 48);
    EXPECT_DOUBLE_EQ(info.FrameRate, 25.0);
    // 10 s at 25 a second.
    EXPECT_EQ(info.FrameCount, 250);
    EXPECT_EQ(info.VideoCodec, "mpeg4");
    EXPECT_EQ(info.AudioCodec, "mp3");
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_EQ(info.Channels, 2);
    EXPECT_GT(info.VideoKbps, 0);
    EXPECT_GT(info.AudioKbps, 0);
    // The probe closes the decoder it used; StreamCount is -1 on a closed decoder.
    EXPECT_EQ(encoder.EmbeddedDecoder().StreamCount(), -1); // closed again

    ASSERT_TRUE(GetMultiMediaInfo(encoder, shortTone.string(), info));
    EXPECT_EQ(info.Duration, 1'250'000);
    EXPECT_FALSE(info.HasVideo);
    // An audio-only file still gets a frame count: 12 matches the first arithmetic case, 1.25 s at
    // 10 a second rounded to even.
    EXPECT_EQ(info.FrameCount, 12);
    // 44,100 samples × 16 bits × 2 channels.
    EXPECT_EQ(info.AudioKbps, 1411); // 1,411,200 bit/s truncated
    EXPECT_EQ(info.AudioCodec, "pcm_s16le");
    // With no video stream the video fields are zero or empty, so nothing from the previous probe
    // into the same info survives.
    EXPECT_EQ(info.Width, 0);
    EXPECT_EQ(info.FrameRate, 0.0);
    EXPECT_EQ(info.VideoCodec, "");

    ASSERT_TRUE(GetMultiMediaInfo(encoder, longerTone.string(), info));
    // 1.75 s at 10 a second is 17.5, rounded to the even 18.
    EXPECT_EQ(info.FrameCount, 18);
    // 22,050 samples × 16 bits × 1 channel.
    EXPECT_EQ(info.AudioKbps, 352); // 352,800 bit/s truncated
    EXPECT_EQ(info.Channels, 1);

    ASSERT_TRUE(GetMultiMediaInfo(encoder, ntsc.string(), info));
    EXPECT_NEAR(info.FrameRate, 29.97, 0.01);
    EXPECT_EQ(info.FrameCount, 120);
    EXPECT_FALSE(info.HasAudio);
    // The audio values of the previous call are cleared as well.
    EXPECT_EQ(info.SampleRate, 0);
}

// A phone video stored on its side reports the size it is seen at, which is the size every operation writes
// it at; a clip whose rate changes counts its own frames (the average rate), which is what the cut tool's
// slider steps through.
TEST_F(ProbeTest, PhoneVideosReportTheirUprightSizeAndTheirOwnFrames) {
    // Every rotation, 0 included, must report 240 wide by 400 high.
    for (int rotate : {0, 90, -90, 270, 180}) {
        SCOPED_TRACE("rotate=" + std::to_string(rotate));
        const fs::path file = dir / ("turned" + std::to_string(rotate) + ".mp4");
        MakeTurnedVideo(file, rotate, 240, 400, 0.4);
        TMultiMediaInfo info;
        ASSERT_TRUE(GetMultiMediaInfo(encoder, file.string(), info));
        EXPECT_EQ(info.Width, 240);
        EXPECT_EQ(info.Height, 400);
        EXPECT_EQ(info.FrameCount, 10);
    }
    const fs::path clip = dir / "variable_rate.mp4";
    MakeVariableRateVideo(clip);
    TMultiMediaInfo info;
    ASSERT_TRUE(GetMultiMediaInfo(encoder, clip.string(), info));
    EXPECT_EQ(info.FrameCount, 60);
    EXPECT_EQ(info.Width, 160);
}

TEST_F(ProbeTest, TheLastStreamOfEachKindWinsButFramesComeFromTheFirstVideo) {
    const fs::path file = dir / "four.mkv";
    // Two video and two audio streams, each with its own codec, so it can be seen which stream
    // each field came from.
    MakeFourStreams(file, {"-c:v:0", "mpeg4", "-c:v:1", "ffv1", "-c:a:0", "pcm_s16le", "-c:a:1", "pcm_u8"});
    TMultiMediaInfo info;
    ASSERT_TRUE(GetMultiMediaInfo(encoder, file.string(), info));
    // Both video streams are 64×48; the codec and the 10 fps rate show that the second one set
    // them.
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.Height, 48);
    EXPECT_EQ(info.VideoCodec, "ffv1");
    EXPECT_DOUBLE_EQ(info.FrameRate, 10.0);
    EXPECT_EQ(info.FrameCount, 50); // 2 s at the first stream's 25 fps
    EXPECT_EQ(info.AudioCodec, "pcm_u8");
    EXPECT_EQ(info.SampleRate, 22050);
    EXPECT_EQ(info.Channels, 1);
    // 22,050 samples × 8 bits × 1 channel for the unsigned 8-bit stream.
    EXPECT_EQ(info.AudioKbps, 176); // 176,400 bit/s
}

TEST_F(ProbeTest, FailuresComeWithTheirMessagesInOrderAndLeaveTheInfoReset) {
    const fs::path good = dir / "good.wav";
    MakeTone(good, 440, 0.5);
    const fs::path empty = dir / "empty.mp4";
    WriteFile(empty, "");
    const fs::path garbage = dir / "garbage.mp4";
    // 5000 identical bytes, which the decoder refuses, as asserted below.
    WriteFile(garbage, std::string(5000, '\x33'));
    const fs::path truncated = dir / "truncated.mp4";
    MakeVideo(dir / "whole.mp4", 1, 64, 48, 25, 440);
    const std::string whole = ReadFile(dir / "whole.mp4");
    // The first third of a real file: a second kind of open failure, with its own reason.
    WriteFile(truncated, whole.substr(0, whole.size() / 3));
    const std::string missing = (dir / "missing.mp4").string();

    TFFDecoder probe; // the decoder's own reasons, to compare with
    ASSERT_FALSE(probe.OpenFile(garbage.string()));
    // The expected messages end with exactly these texts, so the probe must pass the decoder's
    // reason on unchanged.
    const std::string garbageReason = probe.LastErrorText();
    ASSERT_FALSE(probe.OpenFile(truncated.string()));
    const std::string truncatedReason = probe.LastErrorText();

    // A directory counts as missing, and an empty file gets its own message before any open. Only
    // the last two reach the decoder; their messages carry its reason after the path, each part
    // separated by CR LF.
    const std::pair<std::string, std::string> cases[] = {
        {missing, "文件不存在!\r\n" + missing},
        {dir.path().string(), "文件不存在!\r\n" + dir.path().string()},
        {empty.string(), "文件为空!\r\n" + empty.string()},
        {garbage.string(), "文件打开失败!\r\n" + garbage.string() + "\r\n" + garbageReason},
        {truncated.string(), "文件打开失败!\r\n" + truncated.string() + "\r\n" + truncatedReason},
    };
    TFFDecoder& decoder = encoder.EmbeddedDecoder();
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // Opening a one-stream file first lets StreamCount show afterwards whether the probe
        // touched the decoder: 1 if not, -1 once the probe closed it.
        ASSERT_TRUE(decoder.OpenFile(good.string()));
        TMultiMediaInfo info;
        // Stale values, which every failure must clear.
        info.Duration = 77;
        info.HasAudio = true;
        info.FrameCount = 5;
        info.AudioCodec = "left over";
        EXPECT_EQ(ExceptionText([&] { GetMultiMediaInfo(encoder, name, info); }), message);
        EXPECT_EQ(info.Duration, 0);
        EXPECT_FALSE(info.HasAudio);
        EXPECT_EQ(info.FrameCount, 0);
        EXPECT_EQ(info.AudioCodec, "");
        const bool reachedTheOpen = message.rfind("文件打开失败", 0) == 0;
        // The checks before the open leave the decoder alone; from the open on it ends closed.
        EXPECT_EQ(decoder.StreamCount(), reachedTheOpen ? -1 : 1);
    }
    // Refusing an empty file does not delete it.
    EXPECT_TRUE(fs::exists(empty));
}

TEST(ProbeWithoutLibraries, FileChecksComeFirstThenTheDecoderRaises) {
    UnloadFFmpegLibraries(); // a no-op when this process never loaded them
    TempDir dir;
    const std::string missing = (dir / "missing.mp4").string();
    const std::string some = (dir / "some.mp4").string();
    WriteFile(some, "not examined");
    TFFEncoder encoder;
    TMultiMediaInfo info;
    // The existence check needs no library, so a missing file gets the usual message.
    EXPECT_EQ(ExceptionText([&] { GetMultiMediaInfo(encoder, missing, info); }), "文件不存在!\r\n" + missing);
    // An existing file goes on to the decoder, which raises because the library is absent; the
    // file's content is never read.
    EXPECT_EQ(ExceptionText([&] { GetMultiMediaInfo(encoder, some, info); }), "Library avformat not loaded.");
    // IsMediaFile answers false for a missing file without raising, but it still raises once it
    // reaches the decoder.
    EXPECT_FALSE(IsMediaFile(encoder, missing));
    EXPECT_EQ(ExceptionText([&] { IsMediaFile(encoder, some); }), "Library avformat not loaded.");
}

TEST_F(ProbeTest, IsMediaFileLeavesTheDecoderOpenOnAMediaFile) {
    const fs::path good = dir / "good.wav";
    MakeTone(good, 440, 0.5);
    const fs::path other = dir / "other.mp4";
    MakeVideo(other, 0.5);
    const fs::path empty = dir / "empty.wav";
    WriteFile(empty, "");
    const fs::path fifo = dir / "pipe.wav";
    // A named pipe: opening it for reading would block until a writer appears, so it must be
    // refused before any open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path garbage = dir / "garbage.mp4";
    WriteFile(garbage, std::string(5000, '\x33'));
    TFFDecoder& decoder = encoder.EmbeddedDecoder();

    // Refused without touching anything: the decoder stays on the file it had open.
    ASSERT_TRUE(decoder.OpenFile(other.string()));
    // A missing file, an empty file, a pipe, a directory, blanks and the empty string are all
    // refused with false, not an exception.
    for (const std::string& name : {(dir / "missing.wav").string(), empty.string(), fifo.string(),
                                    dir.path().string(), std::string("  "), std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsMediaFile(encoder, name));
        EXPECT_EQ(decoder.CurrentFileName(), other.string());
    }
    EXPECT_TRUE(fs::exists(empty));

    // Unlike GetMultiMediaInfo, a successful IsMediaFile leaves the decoder open on the file, with
    // its audio stream at index 0.
    EXPECT_TRUE(IsMediaFile(encoder, good.string()));
    EXPECT_EQ(decoder.CurrentFileName(), good.string());
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), 0);

    TFFDecoder probe;
    ASSERT_FALSE(probe.OpenFile(garbage.string()));
    // The same message form as GetMultiMediaInfo, and the decoder ends closed.
    EXPECT_EQ(ExceptionText([&] { IsMediaFile(encoder, garbage.string()); }),
              "文件打开失败!\r\n" + garbage.string() + "\r\n" + probe.LastErrorText());
    EXPECT_EQ(decoder.StreamCount(), -1);
}

TEST_F(ProbeTest, SwfTypeFromTheFirstThreeBytes) {
    // Only uppercase FWS and CWS count, as 1 and 2. "CWS" with no fourth byte and an empty file
    // both give 0.
    const std::pair<std::string, int> cases[] = {
        {"FWS\x0a", 1}, {"CWS\x0a", 2}, {"CWS\x0a rest", 2}, {"cws\x0a", 0}, {"FWC\x0a", 0},
        {"CWS", 0},     {"", 0},        {"ZWS\x0a", 0},
    };
    for (const auto& [bytes, type] : cases) {
        WriteFile(dir / "file.swf", bytes);
        EXPECT_EQ(GetSwfType((dir / "file.swf").string()), type) << bytes;
    }
    const std::string missing = (dir / "missing.swf").string();
    // A missing file raises, and its message names the path.
    EXPECT_NE(ExceptionText([&] { GetSwfType(missing); }).find(missing), std::string::npos);
}

TEST_F(ProbeTest, SwfInflateWritesTheLengthTheHeaderClaims) {
    std::string body;
    // A 70,000-byte body, more than 64 KiB.
    for (int i = 0; i < 70000; ++i)
        body += static_cast<char>((i * 7) % 251);
    const fs::path source = dir / "in.swf";
    const fs::path target = dir / "out.swf";
    // The inflated file starts with FWS and the same version byte 0x0a.
    const std::string header = "FWS" + std::string(1, '\x0a');

    WriteFile(source, CompressedSwf(body));
    SwfInflate(source.string(), target.string());
    // The whole body follows the 8-byte header, and the length field is copied unchanged.
    EXPECT_EQ(ReadFile(target), header + LittleEndian32(static_cast<int32_t>(body.size() + 8)) + body);

    // A length shorter than the body: only that much is written.
    WriteFile(source, CompressedSwf(body, 108));
    SwfInflate(source.string(), target.string());
    // 108 minus the 8 header bytes leaves 100 body bytes.
    EXPECT_EQ(ReadFile(target), header + LittleEndian32(108) + body.substr(0, 100));
}

TEST_F(ProbeTest, SwfInflateRefusesUnsoundFilesAndLeavesNoTarget) {
    const std::string body(1000, 'b');
    std::string damaged = CompressedSwf(body);
    // Byte 10 is the first byte after the two-byte zlib header that starts at byte 8.
    damaged[10] = static_cast<char>(0xff); // the first deflate block claims the reserved block type
    const std::string compressed = CompressedSwf(body);
    // Lengths beyond the data, at or below the 8-byte header, negative or INT32_MAX, a 6-byte
    // header, and a damaged or non-zlib stream: each must raise.
    const std::pair<std::string, std::string> cases[] = {
        {"length beyond the data", CompressedSwf(body, 5000)},
        {"compressed body cut short", compressed.substr(0, compressed.size() / 2)},
        {"length 8: no body", CompressedSwf(body, 8)},
        {"length 0", CompressedSwf(body, 0)},
        {"negative length", CompressedSwf(body, -100)},
        {"absurd length", CompressedSwf(body, INT32_MAX)},
        {"header cut short", std::string("CWS\x0a\x10\x00", 6)},
        {"damaged stream", damaged},
        {"not zlib at all", "CWS" + std::string(1, '\x0a') + LittleEndian32(100) + std::string(200, 'x')},
    };
    const fs::path source = dir / "in.swf";
    const fs::path target = dir / "out.swf";
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        WriteFile(source, bytes);
        const std::string message = ExceptionText([&] { SwfInflate(source.string(), target.string()); });
        EXPECT_NE(message, "(no exception)");
        // A failed inflation leaves no partial target behind and does not alter the source.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(ReadFile(source), bytes);
    }
    // A missing source raises too, and no target appears.
    EXPECT_NE(ExceptionText([&] { SwfInflate((dir / "missing.swf").string(), target.string()); }),
              "(no exception)");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(ProbeTest, CompressedSwfIsProbedThroughATemporaryCopyThatDoesNotSurvive) {
    const fs::path plain = dir / "plain.swf";
    // FFmpeg writes an uncompressed SWF here, which Compress turns into the CWS form.
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "flv1", plain.string()});
    const std::string compressed = Compress(ReadFile(plain));
    // An upper-case extension, so the extension check must ignore case.
    const fs::path upper = dir / "clip.SWF";
    WriteFile(upper, compressed);
    TFFDecoder& decoder = encoder.EmbeddedDecoder();

    TMultiMediaInfo info;
    ASSERT_TRUE(GetMultiMediaInfo(encoder, upper.string(), info));
    EXPECT_TRUE(info.HasVideo);
    EXPECT_EQ(info.Width, 64);
    EXPECT_EQ(info.VideoCodec, "flv1");
    // The probe closed the decoder before deleting its temporary copy.
    EXPECT_EQ(decoder.StreamCount(), -1);

    EXPECT_TRUE(IsMediaFile(encoder, upper.string()));
    EXPECT_EQ(decoder.StreamCount(), -1); // the copy was closed before it was deleted
    // The compressed original is left as it was.
    EXPECT_EQ(ReadFile(upper), compressed);

    // Under another extension the same file is opened as it is, without a copy.
    const fs::path other = dir / "clip.bin";
    WriteFile(other, compressed);
    EXPECT_TRUE(IsMediaFile(encoder, other.string()));
    EXPECT_EQ(decoder.CurrentFileName(), other.string());

    // A copy that cannot be made or cannot be opened is not left behind either.
    const fs::path badLength = dir / "bad.swf";
    // A length of 4, below the 8-byte header, makes the copy fail.
    WriteFile(badLength, CompressedSwf("body", 4));
    EXPECT_NE(ExceptionText([&] { GetMultiMediaInfo(encoder, badLength.string(), info); }), "(no exception)");
    EXPECT_NE(ExceptionText([&] { IsMediaFile(encoder, badLength.string()); }), "(no exception)");
    const fs::path notMedia = dir / "junk.swf";
    // A sound zlib stream whose inflated content is not media, so the copy is made but the open
    // fails.
    WriteFile(notMedia, CompressedSwf(std::string(300, 'j')));
    // GetMultiMediaInfo names the original file in its message.
    EXPECT_EQ(ExceptionText([&] {
                  GetMultiMediaInfo(encoder, notMedia.string(), info);
              }).rfind("文件打开失败!\r\n" + notMedia.string() + "\r\n", 0),
              0u);
    const std::string message = ExceptionText([&] { IsMediaFile(encoder, notMedia.string()); });
    // IsMediaFile names its temporary copy instead: a path in the process temp folder that starts
    // with qvsoft_temp_IsMediaFile.
    EXPECT_EQ(message.rfind("文件打开失败!\r\n" + GetProcessTempFolder(false) + "qvsoft_temp_IsMediaFile", 0),
              0u)
        << message;
    EXPECT_EQ(decoder.StreamCount(), -1);
    // TearDown checks that no copy is left.
}
