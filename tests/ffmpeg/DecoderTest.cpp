#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFDecoder.h"
#include "platform/ffmpeg/FFmpegApi.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/TestSupport.h"

#include <QCryptographicHash>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// 20 frames at 10 fps, 64x48, frame N a flat grey of luma 64 + 8 N: a frame's picture tells its number.
// Key frames every few frames and B-frames in open groups of pictures, so stepping back has to seek and
// decode forward, and a seek may land on a key frame whose leading B-frames cannot be decoded.
void MakeGreyRamp(const fs::path& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "color=c=black:s=64x48:r=10:d=2,format=yuv420p,"
                                     "geq=lum='64+N*8':cb=128:cr=128",
                                     "-c:v",
                                     "mpeg4",
                                     "-q:v",
                                     "1",
                                     "-g",
                                     "5",
                                     "-bf",
                                     "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path.string());
    RunFFmpeg(args);
}

// The same grey ramp in H.264 with B-frames and one key frame every keyInterval frames, losslessly coded so
// that every grey is exact.
void MakeGreyRampH264(const fs::path& path, int keyInterval) {
    RunFFmpeg({"-f", "lavfi", "-i",
               "color=c=black:s=64x48:r=10:d=2,format=yuv420p,geq=lum='64+N*8':cb=128:cr=128", "-c:v",
               "libx264", "-qp", "0", "-bf", "3", "-g", std::to_string(keyInterval), "-keyint_min",
               std::to_string(keyInterval), "-sc_threshold", "0", path.string()});
}

// The frame number a copied grey frame shows, from its red channel (limited-range luma to RGB).
int GreyFrameNumber(const QImage& image) {
    const int red = qRed(image.pixel(image.width() / 2, image.height() / 2));
    int best = -1;
    double bestDistance = 1e9;
    for (int n = 0; n < 20; ++n) {
        const double expected = (64 + 8 * n - 16) * 255.0 / 219.0;
        if (std::abs(red - expected) < bestDistance) {
            bestDistance = std::abs(red - expected);
            best = n;
        }
    }
    return bestDistance <= 3.5 ? best : -1;
}

// The number of the decoder's current frame, by its picture; -1 when it cannot be copied.
int ShownFrame(const TFFDecoder& decoder) {
    QImage image;
    if (!decoder.CopyFrameToBitmap(image))
        return -1;
    return GreyFrameNumber(image);
}

// Decodes forward until the current frame reaches timeUs; false when the stream ends first.
bool DecodeUntil(TFFDecoder& decoder, int64_t timeUs) {
    while (decoder.DecodeNextFrame(-1))
        if (decoder.CurrentFrameTime() >= timeUs)
            return true;
    return false;
}

// All converted audio of a file, read in chunks of the given sizes (cycled).
std::vector<uint8_t> ReadAllAudio(TFFDecoder& decoder, const std::vector<int>& chunkSizes) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> buffer(1 << 20);
    for (size_t i = 0;; ++i) {
        const int want = chunkSizes[i % chunkSizes.size()];
        const int got = decoder.ReadAudio(buffer.data(), want, -1);
        if (got < 0)
            break;
        EXPECT_LE(got, want);
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
    }
    return all;
}

std::vector<int16_t> AsSamples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { RequireFFmpeg(); }
    TempDir dir;
};

} // namespace

TEST(DecoderWithoutLibraries, OpenFileRaisesLibraryNotLoaded) {
    UnloadFFmpegLibraries();
    TFFDecoder decoder;
    try {
        decoder.OpenFile("/nonexistent.mp4");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Library avformat not loaded.");
    }
    EXPECT_EQ(decoder.StreamCount(), -1);
    decoder.CloseFile(); // harmless without libraries
}

TEST_F(DecoderTest, WithNoFileOpenEverythingReportsNothing) {
    TFFDecoder decoder;
    EXPECT_EQ(decoder.CurrentFileName(), "");
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.VideoStreamCount(), -1);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), -1);
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), -1);
    EXPECT_FALSE(decoder.IsVideoStream(0));
    EXPECT_FALSE(decoder.IsAudioStream(0));
    EXPECT_EQ(decoder.GetFileStreamInfo().Duration, -1);
    EXPECT_EQ(decoder.GetVideoStreamInfo(-1).Width, 0);
    EXPECT_EQ(decoder.ReadAudio(nullptr, 4096), -1);
    EXPECT_FALSE(decoder.Seek(0, 0));
    EXPECT_FALSE(decoder.DecodeNextFrame());
    EXPECT_FALSE(decoder.DecodePreviousFrame());
    EXPECT_EQ(decoder.CurrentFrameTime(), -1);
    QImage image;
    EXPECT_FALSE(decoder.CopyFrameToBitmap(image));
}

TEST_F(DecoderTest, FailedOpensLeaveNoFileOpenAndSayWhy) {
    const fs::path good = dir / "tone.wav";
    MakeTone(good, 440, 0.5);
    const fs::path garbage = dir / "garbage.mp4";
    WriteFile(garbage, std::string(4000, '\x5a'));
    const fs::path truncated = dir / "truncated.mp4";
    MakeVideo(dir / "whole.mp4", 1, 160, 120, 25, 440);
    const std::string whole = ReadFile(dir / "whole.mp4");
    WriteFile(truncated, whole.substr(0, whole.size() / 2)); // the index sits at the end

    struct Case {
        std::string name;
        std::string format;
        std::string reason; // empty: any non-empty text
    };
    const std::vector<Case> cases = {
        {(dir / "missing.mp4").string(), "", "No such file or directory"},
        {garbage.string(), "", ""},
        {truncated.string(), "", ""},
        {dir.path().string(), "", ""},
        {good.string(), "no-such-format", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.format);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(good.string()));
        EXPECT_FALSE(decoder.OpenFile(c.name, c.format));
        EXPECT_EQ(decoder.StreamCount(), -1);
        EXPECT_EQ(decoder.CurrentFileName(), "");
        EXPECT_EQ(decoder.ReadAudio(nullptr, 4096), -1);
        EXPECT_FALSE(decoder.LastErrorText().empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(decoder.LastErrorText(), c.reason);
        }
    }
}

TEST_F(DecoderTest, StreamsOfAFileWithTwoVideoAndTwoAudioStreams) {
    const fs::path file = dir / "four.mkv";
    MakeFourStreams(file, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
    EXPECT_EQ(decoder.CurrentFileName(), file.string());
    EXPECT_EQ(decoder.StreamCount(), 4);
    EXPECT_EQ(decoder.VideoStreamCount(), 2);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), 0);
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), 1);
    const bool video[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(decoder.IsVideoStream(i), video[i]) << i;
        EXPECT_EQ(decoder.IsAudioStream(i), !video[i]) << i;
    }
    EXPECT_FALSE(decoder.IsVideoStream(4));
    EXPECT_FALSE(decoder.IsAudioStream(-1));

    const TFileStreamInfo fileInfo = decoder.GetFileStreamInfo();
    EXPECT_NEAR(fileInfo.Duration, 2'000'000, 50'000);
    EXPECT_EQ(fileInfo.FormatName, "matroska,webm");

    const TVideoStreamInfo first = decoder.GetVideoStreamInfo(-1);
    EXPECT_EQ(first.CodecName, "mpeg4");
    EXPECT_EQ(first.Width, 160);
    EXPECT_EQ(first.Height, 120);
    EXPECT_EQ(first.FrameRateNum, 25);
    EXPECT_EQ(first.FrameRateDen, 1);
    EXPECT_EQ(first.Duration, -1); // Matroska gives no stream durations
    const TVideoStreamInfo second = decoder.GetVideoStreamInfo(2);
    EXPECT_EQ(second.Width, 64);
    EXPECT_EQ(second.Height, 48);
    EXPECT_EQ(second.FrameRateNum, 10);
    EXPECT_EQ(decoder.GetVideoStreamInfo(1).Width, 0); // an audio stream has no video information

    const TAudioStreamInfo a1 = decoder.GetAudioStreamInfo(-1);
    EXPECT_EQ(a1.CodecName, "pcm_s16le");
    EXPECT_EQ(a1.Channels, 2);
    EXPECT_EQ(a1.SampleRate, 44100);
    EXPECT_EQ(a1.BitRate, 1'411'200);
    const TAudioStreamInfo a2 = decoder.GetAudioStreamInfo(3);
    EXPECT_EQ(a2.Channels, 1);
    EXPECT_EQ(a2.SampleRate, 22050);
    EXPECT_EQ(decoder.GetAudioStreamInfo(0).SampleRate, 0);

    // Frames of an explicitly named stream; -1 then keeps to that stream.
    ASSERT_TRUE(decoder.DecodeNextFrame(2));
    QImage image;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(image));
    EXPECT_EQ(image.size(), QSize(64, 48));
    ASSERT_TRUE(decoder.DecodeNextFrame(-1));
    EXPECT_EQ(decoder.CurrentFrameTime(), 100'000);
    EXPECT_FALSE(decoder.DecodeNextFrame(1)); // not a video stream

    decoder.CloseFile();
    EXPECT_EQ(decoder.StreamCount(), -1);
    EXPECT_EQ(decoder.CurrentFileName(), "");
    EXPECT_FALSE(decoder.DecodeNextFrame());
}

TEST_F(DecoderTest, CoverArtIsNotAVideoStream) {
    const fs::path tone = dir / "tone.mp3";
    MakeTone(tone, 440, 1);
    const fs::path cover = dir / "cover.png";
    RunFFmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", cover.string()});
    const fs::path withCover = dir / "with-cover.mp3";
    RunFFmpeg({"-i", tone.string(), "-i", cover.string(), "-map", "0", "-map", "1", "-c", "copy",
               "-id3v2_version", "3", "-disposition:v", "attached_pic", withCover.string()});

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(withCover.string())) << decoder.LastErrorText();
    ASSERT_EQ(decoder.StreamCount(), 2);
    EXPECT_EQ(decoder.VideoStreamCount(), 0);
    EXPECT_EQ(decoder.FirstVideoStreamIndex(), -1);
    EXPECT_FALSE(decoder.IsVideoStream(0));
    EXPECT_FALSE(decoder.IsVideoStream(1));
    EXPECT_EQ(decoder.FirstAudioStreamIndex(), 0);
    EXPECT_EQ(decoder.GetAudioStreamInfo(-1).CodecName, "mp3");
    EXPECT_FALSE(decoder.DecodeNextFrame());
    EXPECT_GT(decoder.ReadAudio(nullptr, 4096), 0);
}

TEST_F(DecoderTest, AFileNameIsNeverReadAsAProtocol) {
    // With the working folder holding a.wav and b.wav, "concat:a.wav|b.wav" must open the file of that
    // name and nothing else.
    MakeTone(dir / "a.wav", 440, 0.5);
    MakeTone(dir / "b.wav", 440, 0.5);
    MakeTone(dir / "concat:a.wav|b.wav", 440, 2.0);
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    TFFDecoder decoder;
    const bool opened = decoder.OpenFile("concat:a.wav|b.wav");
    const int64_t duration = decoder.GetFileStreamInfo().Duration;
    fs::current_path(previous);
    ASSERT_TRUE(opened) << decoder.LastErrorText();
    EXPECT_NEAR(duration, 2'000'000, 20'000);
    EXPECT_EQ(decoder.CurrentFileName(), "concat:a.wav|b.wav");
}

TEST_F(DecoderTest, AudioIsConvertedToTheAskedLayout) {
    // A 22.05 kHz mono tone read as 44.1 kHz stereo s16, and other layouts.
    const fs::path tone = dir / "tone.wav";
    MakeTone(tone, 1000, 1.0, 22050, 1, 0.5);
    struct Case {
        int sampleRate;
        int channels;
        int format;
        int bytesPerFrame;
    };
    for (const Case& c :
         {Case{44100, 2, 1, 4}, Case{8000, 1, 1, 2}, Case{48000, 2, 3, 8}, Case{22050, 1, 8, 4}}) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + "/" + std::to_string(c.channels) + "/" +
                     std::to_string(c.format));
        TFFDecoder decoder;
        decoder.SetOutputChannels(c.channels);
        decoder.SetOutputSampleRate(c.sampleRate);
        decoder.SetOutputSampleFormat(c.format);
        ASSERT_TRUE(decoder.OpenFile(tone.string()));
        const std::vector<uint8_t> bytes = ReadAllAudio(decoder, {1 << 20});
        EXPECT_EQ(bytes.size() % c.bytesPerFrame, 0u);
        EXPECT_NEAR(static_cast<double>(bytes.size()) / c.bytesPerFrame, c.sampleRate, c.sampleRate / 200.0);
        if (c.format != 1)
            continue;
        const std::vector<int16_t> samples = AsSamples(bytes);
        for (int ch = 0; ch < c.channels; ++ch) {
            const std::vector<int16_t> channel = Channel(samples, c.channels, ch);
            EXPECT_NEAR(ToneAmplitude(channel, c.sampleRate, 1000, c.sampleRate / 4, c.sampleRate / 2), 16384,
                        16384 * 0.03);
        }
    }
}

TEST_F(DecoderTest, ReadAudioQueriesWithoutConsumingAndReadsWithoutLosingBytes) {
    const fs::path tone = dir / "tone.wav";
    MakeTone(tone, 1000, 0.5, 22050, 1, 0.5);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(tone.string()));

    const int held = decoder.ReadAudio(nullptr, 1 << 30, -1);
    ASSERT_GT(held, 16);
    EXPECT_EQ(decoder.ReadAudio(nullptr, 1 << 30, -1), held); // nothing consumed
    EXPECT_EQ(decoder.ReadAudio(nullptr, 10, -1), 10);        // the smaller of held and asked
    uint8_t buffer[16];
    EXPECT_EQ(decoder.ReadAudio(buffer, 0, -1), 0);
    EXPECT_EQ(decoder.ReadAudio(buffer, 6, -1), 6);
    EXPECT_EQ(decoder.ReadAudio(nullptr, 1 << 30, -1), held - 6);

    // Reading in odd pieces gives the same bytes as reading in whole frames.
    TFFDecoder whole;
    ASSERT_TRUE(whole.OpenFile(tone.string()));
    const std::vector<uint8_t> reference = ReadAllAudio(whole, {1 << 20});
    TFFDecoder pieces;
    ASSERT_TRUE(pieces.OpenFile(tone.string()));
    const std::vector<uint8_t> pieced = ReadAllAudio(pieces, {1, 7, 4096, 3, 1000});
    EXPECT_EQ(pieced, reference);

    // The end stays the end.
    EXPECT_EQ(pieces.ReadAudio(nullptr, 4096, -1), -1);
    EXPECT_EQ(pieces.ReadAudio(buffer, 16, -1), -1);

    // Opening the same file again starts at its beginning.
    ASSERT_TRUE(pieces.OpenFile(pieces.CurrentFileName()));
    std::vector<uint8_t> again(64);
    ASSERT_EQ(pieces.ReadAudio(again.data(), 64, -1), 64);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), reference.begin()));
}

TEST_F(DecoderTest, ReadAudioOfAFileWithoutSoundEndsAtOnce) {
    const fs::path video = dir / "silent.mp4";
    MakeVideo(video, 0.5);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(video.string()));
    EXPECT_EQ(decoder.ReadAudio(nullptr, 4096, -1), -1);
    EXPECT_TRUE(decoder.DecodeNextFrame()); // the video is still there
}

TEST_F(DecoderTest, ASoundClaimingAnImpossibleSampleRateIsRefusedAtOnce) {
    // A 300-byte file whose header claims 520 MHz made the resampler work for half a minute and take
    // most of a gigabyte before it answered.
    const fs::path wav = dir / "claims520MHz.wav";
    MakeToneClaimingRate(wav, 520101696);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(wav.string())) << decoder.LastErrorText();
    EXPECT_EQ(decoder.ReadAudio(nullptr, 4096, -1), -1);
    EXPECT_EQ(decoder.LastErrorText(), "The sound's sample rate of 520101696 Hz is out of range");
}

TEST_F(DecoderTest, ASoundThatStartsLaterThanTheFileKeepsItsPlace) {
    // The sound is read from the file's start: silence comes first when it begins after the picture, and
    // nothing is added when it begins with the file, whatever time the file itself starts at.
    struct Case {
        const char* name;
        std::vector<std::string> args; // after the inputs: a 5 s picture and a 440 Hz tone from soundStart
        double soundStart;             // on the tone's input, as -itsoffset
        double lead;                   // seconds of silence expected before the tone
    } cases[] = {
        {"late.mp4", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, 2, 2},
        {"late.mkv", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, 1.5, 1.5},
        // Broadcast files start at 1.4 s; their sound is where their picture is.
        {"both.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}, 0, 0},
        // The sound begins before the picture: it is the file's start.
        {"early.mkv", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        const double soundSeconds = 5 - std::max(0.0, c.soundStart);
        std::vector<std::string> args = {
            "-f",
            "lavfi",
            "-i",
            "testsrc=size=64x48:rate=25:duration=5",
            "-itsoffset",
            std::to_string(c.soundStart),
            "-f",
            "lavfi",
            "-i",
            "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=" + std::to_string(soundSeconds)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(file.string());
        RunFFmpeg(args);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
        const std::vector<int16_t> left = Channel(AsSamples(ReadAllAudio(decoder, {4096, 333})), 2, 0);
        EXPECT_NEAR(left.size() / 44100.0, c.lead + soundSeconds, 0.06);
        const double full = 16384;
        if (c.lead > 0) {
            EXPECT_LT(ToneAmplitude(left, 44100, 440, 4410, static_cast<size_t>((c.lead - 0.2) * 44100)),
                      full * 0.01);
        }
        for (const double at : {c.lead + 0.1, c.lead + soundSeconds - 0.3})
            EXPECT_NEAR(ToneAmplitude(left, 44100, 440, static_cast<size_t>(at * 44100), 4410), full,
                        full * 0.1)
                << "at " << at << " s";
    }
    // A sound file of its own has no lead, also where its first time stamp is not 0 (an MP3's encoder delay).
    const fs::path mp3 = dir / "tone.mp3";
    MakeTone(mp3, 1000, 1.0);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(mp3.string()));
    const std::vector<int16_t> left = Channel(AsSamples(ReadAllAudio(decoder, {4096})), 2, 0);
    EXPECT_NEAR(left.size() / 44100.0, 1.0, 0.01);
    EXPECT_NEAR(ToneAmplitude(left, 44100, 1000, 0, 441), 16384, 16384 * 0.2);
}

TEST_F(DecoderTest, ADamagedSoundPacketIsSkippedAndTheSoundGoesOn) {
    const fs::path file = dir / "damaged.mp4";
    MakeDamagedVideo(file, 20, 440, 30000);
    // The tool itself meets damaged sound packets there, and decodes the rest.
    ASSERT_NE(ToolDecodeErrors(file).find("Error while decoding stream #0:1"), std::string::npos);
    const std::vector<int16_t> reference = Channel(DecodeAudio(file, 44100, 2, true), 2, 0);
    ASSERT_GT(reference.size(), 19u * 44100);

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
    const std::vector<int16_t> left = Channel(AsSamples(ReadAllAudio(decoder, {4096})), 2, 0);
    // As long as the tool makes it on its timeline (what the skipped packets held is silence), within a
    // packet.
    EXPECT_NEAR(static_cast<double>(left.size()), static_cast<double>(reference.size()), 1024);
    EXPECT_NEAR(ToneAmplitude(left, 44100, 440, left.size() - 44100, 22050), 16384, 16384 * 0.1)
        << "the sound goes on to the end";
}

TEST_F(DecoderTest, SoundKeepsItsPlaceOnThePicturesTimelineAcrossGapsAndOverlaps) {
    for (const TimelineSound& sound : TimelineSounds()) {
        const fs::path file = dir / sound.name;
        sound.make(file);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
        ExpectSoundOnTimeline(AsSamples(ReadAllAudio(decoder, {4096, 333})), sound);
    }
}

TEST_F(DecoderTest, ADamagedTimeStampInsertsNoSilence) {
    const fs::path file = dir / "damaged_stamp.mka";
    MakeDamagedStampSound(file);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
    const std::vector<int16_t> left = Channel(AsSamples(ReadAllAudio(decoder, {4096})), 2, 0);
    EXPECT_NEAR(left.size() / 44100.0, 10.0, 0.05);
    for (double at : {4.5, 5.5, 9.5})
        EXPECT_NEAR(ToneAmplitude(left, 44100, 440, static_cast<size_t>(at * 44100), 4410), 16384,
                    16384 * 0.1)
            << at;
}

TEST_F(DecoderTest, ASoundWithoutGapsComesOutSampleForSampleAsDecoded) {
    // Time stamps that only jitter (an MP3's 26.12 ms frames stamped to the millisecond in Matroska and FLV)
    // and a plain PCM file: not one sample is added or dropped.
    for (const char* name : {"tone.wav", "tone.mkv", "tone.flv", "tone.m4a"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        MakeGaplessSound(file);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
        const std::vector<int16_t> ours = AsSamples(ReadAllAudio(decoder, {4096}));
        const std::vector<int16_t> tool = DecodeAudio(file);
        ASSERT_EQ(ours.size(), tool.size());
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            differing += std::abs(ours[i] - tool[i]) > 1;
        EXPECT_EQ(differing, 0u);
    }
}

TEST_F(DecoderTest, ASoundOfWhichNoPacketDecodesFailsAndSaysWhy) {
    const fs::path file = dir / "undecodable.mp4";
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "mpeg4", "-c:a", "aac",
               file.string()});
    DamageBytes(file, PacketRanges(file, 1));
    ASSERT_NE(ToolDecodeErrors(file).find("Error while decoding stream #0:1"), std::string::npos);

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
    EXPECT_EQ(decoder.ReadAudio(nullptr, 4096, -1), -1);
    EXPECT_EQ(decoder.LastErrorText(), "Stream #1 could not be decoded: not one of its packets decodes");
    EXPECT_EQ(decoder.ReadAudio(nullptr, 4096, -1), -1) << "and stays so";
}

TEST_F(DecoderTest, ADecoderThatFailsWithoutTakingInputEndsTheSoundInsteadOfHanging) {
    // Damaged packets are skipped one by one; a decoder that fails at every call, whatever it is given,
    // must not keep the reader skipping forever.
    const fs::path tone = dir / "tone.wav";
    MakeTone(tone, 1000, 0.5);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(tone.string()));
    FFmpegApi& api = const_cast<FFmpegApi&>(ff());
    const auto saved = api.avcodec_receive_frame;
    api.avcodec_receive_frame = [](AVCodecContext*, AVFrame*) { return AVERROR_BUG; };
    int result = 0;
    {
        HangGuard guard(30, "a decoder failing without taking input");
        result = decoder.ReadAudio(nullptr, 4096, -1);
    }
    api.avcodec_receive_frame = saved;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(decoder.LastErrorText(), FFmpegErrorText(AVERROR_BUG));
}

TEST_F(DecoderTest, ASeekMovesTheSoundAndDropsWhatWasConvertedBefore) {
    // 440 Hz for the first second, 1000 Hz for the second: what is read tells where it comes from.
    const fs::path file = dir / "two-tones.wav";
    RunFFmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*if(lt(t\\,1)\\,440\\,1000)*t):s=44100:d=2", "-ac",
               "1", file.string()});
    TFFDecoder decoder;
    decoder.SetOutputChannels(1);
    ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
    auto readSamples = [&decoder](size_t count) {
        std::vector<uint8_t> bytes(count * 2);
        size_t got = 0;
        while (got < bytes.size()) {
            const int n = decoder.ReadAudio(bytes.data() + got, static_cast<int>(bytes.size() - got), -1);
            if (n < 0)
                break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return AsSamples(bytes);
    };
    const double full = 16384;
    for (const int flags : {0, 1}) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        ASSERT_GT(decoder.ReadAudio(nullptr, 4096, -1), 0); // converted bytes of the first second are held
        ASSERT_TRUE(decoder.Seek(1'200'000, flags));
        const std::vector<int16_t> after = readSamples(4410);
        ASSERT_EQ(after.size(), 4410u);
        EXPECT_NEAR(ToneAmplitude(after, 44100, 1000, 0, 1024), full, full * 0.05);
        EXPECT_LT(ToneAmplitude(after, 44100, 440, 0, 1024), full * 0.05);

        // The end of the sound, then back to the start: reading goes on from there.
        readSamples(1 << 20);
        EXPECT_EQ(decoder.ReadAudio(nullptr, 4096, -1), -1);
        ASSERT_TRUE(decoder.Seek(0, 1));
        const std::vector<int16_t> again = readSamples(4410);
        ASSERT_EQ(again.size(), 4410u);
        EXPECT_NEAR(ToneAmplitude(again, 44100, 440, 0, 4410), full, full * 0.05);
    }
}

TEST_F(DecoderTest, DecodersInTwoThreadsShareNothing) {
    const fs::path tone = dir / "tone.wav";
    MakeTone(tone, 700, 1.0, 32000, 1, 0.4);
    TFFDecoder reference;
    ASSERT_TRUE(reference.OpenFile(tone.string()));
    const std::vector<uint8_t> expected = ReadAllAudio(reference, {4096});
    std::vector<uint8_t> results[2];
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&tone, &result] {
            TFFDecoder decoder;
            if (decoder.OpenFile(tone.string()))
                result = ReadAllAudio(decoder, {4096});
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

TEST_F(DecoderTest, StepsForwardAndBackFrameByFrame) {
    struct Case {
        std::string name;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"ramp.mkv", {}},
        {"ramp.mp4", {}},
        {"offset.mkv", {"-output_ts_offset", "5"}}, // times count from the stream's start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        MakeGreyRamp(file, c.extra);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();

        for (int n = 0; n < 20; ++n) {
            ASSERT_TRUE(decoder.DecodeNextFrame(-1)) << n;
            EXPECT_EQ(decoder.CurrentFrameTime(), n * 100'000);
            EXPECT_EQ(ShownFrame(decoder), n);
        }
        EXPECT_FALSE(decoder.DecodeNextFrame(-1)); // the end
        EXPECT_EQ(ShownFrame(decoder), 19);        // the last frame stays current

        // Back across key frames down to the first frame, which has no frame before it.
        for (int n = 18; n >= 0; --n) {
            ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << n;
            EXPECT_EQ(decoder.CurrentFrameTime(), n * 100'000);
            EXPECT_EQ(ShownFrame(decoder), n);
        }
        EXPECT_FALSE(decoder.DecodePreviousFrame(-1));
        EXPECT_EQ(decoder.CurrentFrameTime(), 0);

        // Forward again continues from where stepping back stopped.
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), 1);
        for (int n = 2; n <= 8; ++n)
            ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        ASSERT_TRUE(decoder.DecodePreviousFrame(-1));
        ASSERT_TRUE(decoder.DecodePreviousFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), 6);
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), 7);
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), 8);
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), 9);
    }
}

TEST_F(DecoderTest, SeeksThenDecodesForwardToTheTarget) {
    for (const std::string name : {"ramp.mkv", "ramp.mp4"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        MakeGreyRamp(file, name == "ramp.mkv" ? std::vector<std::string>{"-output_ts_offset", "3"}
                                              : std::vector<std::string>{});
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string()));
        // Whatever frame a seek lands on, decoding forward reaches the target and every frame shown has the
        // picture of its time (frames predicted from pictures never decoded are not shown).
        // Matroska indexes presentation times, so a backward seek there lands at or before the target
        // and the frame reached is the one at the target.
        for (int flags : {0, 1, 4}) {
            for (int target : {1200, 300, 1700, 0}) {
                SCOPED_TRACE("flags " + std::to_string(flags) + " target " + std::to_string(target));
                const int64_t targetUs = target * 1000LL;
                if (!decoder.Seek(targetUs, flags)) {
                    EXPECT_EQ(flags, 0); // only a forward seek may find no key frame after the target
                    continue;
                }
                // An any-frame seek may land after the last key frame: then no correct picture follows.
                if (!DecodeUntil(decoder, targetUs)) {
                    EXPECT_EQ(flags, 4);
                    continue;
                }
                EXPECT_EQ(ShownFrame(decoder), static_cast<int>(decoder.CurrentFrameTime() / 100'000));
                if (flags == 1 && name == "ramp.mkv") {
                    EXPECT_EQ(decoder.CurrentFrameTime(), targetUs);
                }
            }
        }

        // Stepping back right after a seek reaches into the group of pictures before the key frame.
        ASSERT_TRUE(decoder.Seek(1'000'000, 1));
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        const int key = ShownFrame(decoder);
        ASSERT_GT(key, 0);
        ASSERT_TRUE(decoder.DecodePreviousFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), key - 1);
        EXPECT_EQ(decoder.CurrentFrameTime(), (key - 1) * 100'000);
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), key);

        // Past the end: the seek may succeed, but no frame follows.
        if (decoder.Seek(60'000'000, 0)) {
            EXPECT_FALSE(decoder.DecodeNextFrame(-1));
        }
        // The largest time (added to the file's start it would overflow) lands at the last key frame
        // or nowhere; and back from there.
        if (decoder.Seek(INT64_MAX, 1)) {
            EXPECT_TRUE(!decoder.DecodeNextFrame(-1) || decoder.CurrentFrameTime() >= 1'500'000);
        }
        ASSERT_TRUE(decoder.Seek(0, 1));
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        EXPECT_EQ(ShownFrame(decoder), 0);
    }
}

TEST_F(DecoderTest, CopyFrameToBitmapGivesTheFrameSizeAndPicture) {
    const fs::path file = dir / "ramp.mkv";
    MakeGreyRamp(file);
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.string()));
    QImage image(10, 10, QImage::Format_Mono);
    EXPECT_FALSE(decoder.CopyFrameToBitmap(image)); // no frame yet
    for (int n = 0; n < 4; ++n)
        ASSERT_TRUE(decoder.DecodeNextFrame());
    ASSERT_TRUE(decoder.CopyFrameToBitmap(image));
    EXPECT_EQ(image.size(), QSize(64, 48));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    const QRgb pixel = image.pixel(5, 5);
    EXPECT_EQ(qRed(pixel), qGreen(pixel));
    EXPECT_EQ(qGreen(pixel), qBlue(pixel));
    EXPECT_EQ(GreyFrameNumber(image), 3);
    // Reopening drops the frame.
    ASSERT_TRUE(decoder.OpenFile(file.string()));
    EXPECT_FALSE(decoder.CopyFrameToBitmap(image));
    EXPECT_EQ(decoder.CurrentFrameTime(), -1);
}

// A phone's picture stored on its side is reported and shown at its upright size, standing up.
TEST_F(DecoderTest, ATurnedPictureIsReportedAndCopiedUpright) {
    for (int rotate : {0, 90, -90, 270, 180}) {
        SCOPED_TRACE("rotate=" + std::to_string(rotate));
        const fs::path file = dir / ("turned" + std::to_string(rotate) + ".mp4");
        MakeTurnedVideo(file, rotate, 48, 80, 0.4); // red above blue when upright
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
        const TVideoStreamInfo info = decoder.GetVideoStreamInfo(-1);
        EXPECT_EQ(info.Width, 48);
        EXPECT_EQ(info.Height, 80);
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        QImage image;
        ASSERT_TRUE(decoder.CopyFrameToBitmap(image));
        ASSERT_EQ(image.size(), QSize(48, 80));
        for (int x : {2, 24, 45}) {
            const QRgb top = image.pixel(x, 4);
            const QRgb bottom = image.pixel(x, 75);
            EXPECT_TRUE(qRed(top) > 180 && qBlue(top) < 80) << x << ": " << std::hex << top;
            EXPECT_TRUE(qBlue(bottom) > 180 && qRed(bottom) < 80) << x << ": " << std::hex << bottom;
        }
        // Stepping on keeps the picture standing.
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));
        ASSERT_TRUE(decoder.DecodePreviousFrame(-1));
        ASSERT_TRUE(decoder.CopyFrameToBitmap(image));
        EXPECT_EQ(image.size(), QSize(48, 80));
        EXPECT_GT(qRed(image.pixel(24, 4)), 180);
    }
}

namespace {

// The first frame of a video as the ffmpeg tool converts it to 32-bit RGB in QImage's RGB32 byte order
// (B, G, R, A on this machine): the oracle for the decoder's own picture of the same frame.
std::vector<uint32_t> ReferencePicture(const fs::path& video, const fs::path& raw, int width, int height) {
    RunFFmpeg({"-i", video.string(), "-frames:v", "1", "-sws_flags", "bilinear", "-pix_fmt", "bgra", "-f",
               "rawvideo", raw.string()});
    const std::string bytes = ReadFile(raw);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    if (bytes.size() != pixels.size() * 4)
        return {};
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
}

// The first row of an image that differs from the reference (alpha aside); -1 when none does.
int FirstDifferentRow(const QImage& image, const std::vector<uint32_t>& reference) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((row[x] & 0xffffffu) != (reference[static_cast<size_t>(y) * image.width() + x] & 0xffffffu))
                return y;
    }
    return -1;
}

} // namespace

TEST_F(DecoderTest, FramesOfAnyWidthBecomePicturesWithinTheirBounds) {
    // Common sizes: some widths (426 of the standard 240p, 72) made the conversion write past the last row
    // of the picture. A picture of the frame's size over a buffer of our own is written in place; the
    // bytes after its last row must stay as they were.
    struct Case {
        int width;
        int height;
    };
    const std::vector<Case> cases = {{426, 240}, {72, 48},   {64, 48}, {80, 60},  {100, 76},
                                     {854, 480}, {176, 144}, {98, 64}, {426, 238}};
    constexpr size_t kGuardBytes = 4096;
    constexpr uint8_t kGuard = 0xa5;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const fs::path file = dir / (size + ".mp4");
        MakeVideo(file, 0.2, c.width, c.height, 10);
        const std::vector<uint32_t> reference =
            ReferencePicture(file, dir / (size + ".raw"), c.width, c.height);
        ASSERT_FALSE(reference.empty());

        // As the cut tool shows a frame: open, seek, decode, copy.
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
        ASSERT_TRUE(decoder.Seek(0, 0));
        ASSERT_TRUE(decoder.DecodeNextFrame(-1));

        // Into a picture of the frame's size whose rows end exactly where its buffer's guard begins.
        const qsizetype stride = static_cast<qsizetype>(c.width) * 4;
        const size_t pictureBytes = static_cast<size_t>(stride) * c.height;
        std::vector<uchar> buffer(pictureBytes + kGuardBytes, kGuard);
        QImage guarded(buffer.data(), c.width, c.height, stride, QImage::Format_RGB32);
        ASSERT_TRUE(decoder.CopyFrameToBitmap(guarded));
        const auto overwritten =
            std::count_if(buffer.begin() + pictureBytes, buffer.end(), [](uchar b) { return b != kGuard; });
        // Stops here on an overflow: it may have hit the heap as well when the picture is one of Qt's own.
        ASSERT_EQ(overwritten, 0) << "bytes written past the picture";
        EXPECT_EQ(FirstDifferentRow(guarded, reference), -1);

        // Into a new picture, which takes the frame's size.
        QImage fresh;
        ASSERT_TRUE(decoder.CopyFrameToBitmap(fresh));
        ASSERT_EQ(fresh.size(), QSize(c.width, c.height));
        EXPECT_EQ(FirstDifferentRow(fresh, reference), -1);
    }
}

// A matrix at an angle that is no quarter turn: the preview turns the picture within its frame as the tool
// does when it decodes the file.
TEST_F(DecoderTest, AnOddAngleIsTurnedAsTheToolTurnsIt) {
    const fs::path upright = dir / "upright.mp4";
    MakeTurnedVideo(upright, 0, 160, 96, 0.4);
    const fs::path tilted = dir / "tilted.mp4";
    RunFFmpeg({"-i", upright.string(), "-c", "copy", "-metadata:s:v", "rotate=30", tilted.string()});
    const std::vector<uint32_t> reference = ReferencePicture(tilted, dir / "tilted.raw", 160, 96);
    ASSERT_FALSE(reference.empty());
    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(tilted.string())) << decoder.LastErrorText();
    ASSERT_TRUE(decoder.DecodeNextFrame(-1));
    QImage image;
    ASSERT_TRUE(decoder.CopyFrameToBitmap(image));
    ASSERT_EQ(image.size(), QSize(160, 96));
    double difference = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb ours = image.pixel(x, y);
            const uint32_t theirs = reference[static_cast<size_t>(y) * image.width() + x];
            difference += std::abs(qRed(ours) - static_cast<int>(theirs >> 16 & 0xff)) +
                          std::abs(qGreen(ours) - static_cast<int>(theirs >> 8 & 0xff)) +
                          std::abs(qBlue(ours) - static_cast<int>(theirs & 0xff));
        }
    }
    EXPECT_LT(difference / (image.width() * image.height() * 3), 6.0);
    EXPECT_EQ(qRed(image.pixel(1, 1)), 0) << "the corner is cut off";
}

namespace {

// The MD5 of every frame of a video as the ffmpeg tool converts it to 32-bit RGB in QImage's RGB32 byte
// order (B, G, R, A on this machine), in the order the frames are shown: the oracle for the decoder's own
// pictures of the same frames.
std::vector<std::string> ReferenceFrameHashes(const fs::path& video, const fs::path& list) {
    RunFFmpeg({"-i", video.string(), "-map", "0:v:0", "-fps_mode", "passthrough", "-sws_flags", "bilinear",
               "-pix_fmt", "bgra", "-f", "framemd5", list.string()});
    std::vector<std::string> hashes;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        hashes.push_back(line.substr(line.find_last_of(", ") + 1));
    }
    return hashes;
}

// The MD5 of the decoder's current picture, row after row without padding; empty when it cannot be copied.
std::string CurrentPictureHash(const TFFDecoder& decoder) {
    QImage image;
    if (!decoder.CopyFrameToBitmap(image))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (int y = 0; y < image.height(); ++y)
        hash.addData(
            QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4));
    return hash.result().toHex().toStdString();
}

// A 720p test pattern of 90 frames at 30 fps in H.264 with B-frames and key frames at frames 0 and 60:
// a phone's video in small, every frame a different picture.
void MakeLongGroups720(const fs::path& path) {
    RunFFmpeg({"-f",
               "lavfi",
               "-i",
               "testsrc2=size=1280x720:rate=30",
               "-frames:v",
               "90",
               "-c:v",
               "libx264",
               "-preset",
               "veryfast",
               "-bf",
               "3",
               "-g",
               "60",
               "-keyint_min",
               "60",
               "-sc_threshold",
               "0",
               "-pix_fmt",
               "yuv420p",
               path.string()});
}

} // namespace

// Stepping back through long groups of pictures gives every frame in turn, the same picture the ffmpeg tool
// decodes for it, without decoding the group again for every step, and with the frames kept for that
// within their share of memory.
TEST_F(DecoderTest, StepsBackThroughLongGroupsOfPicturesExactlyAndWithoutDecodingThemAgain) {
    const fs::path file = dir / "long-groups.mp4";
    MakeLongGroups720(file);
    const std::vector<std::string> reference = ReferenceFrameHashes(file, dir / "frames.md5");
    ASSERT_EQ(reference.size(), 90u);
    constexpr size_t kFrameMemory = size_t{64} << 20; // the decoded frames kept at most, one frame aside
    constexpr size_t kOneFrame = size_t{2} << 20;

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
    for (int n = 0; n < 90; ++n) {
        ASSERT_TRUE(decoder.DecodeNextFrame(-1)) << n;
        ASSERT_EQ(CurrentPictureHash(decoder), reference[n]) << "forward, frame " << n;
        ASSERT_LE(decoder.VideoFrameStatistics().KeptFrameBytes, kFrameMemory + kOneFrame) << n;
    }
    EXPECT_FALSE(decoder.DecodeNextFrame(-1));

    // Back across the key frame at 60 and through the whole first group down to the first frame.
    const uint64_t decodedBefore = decoder.VideoFrameStatistics().FramesDecoded;
    size_t keptMost = 0;
    for (int n = 88; n >= 0; --n) {
        ASSERT_TRUE(decoder.DecodePreviousFrame(-1)) << n;
        EXPECT_NEAR(decoder.CurrentFrameTime(), n * 1'000'000.0 / 30, 1) << n;
        ASSERT_EQ(CurrentPictureHash(decoder), reference[n]) << "backward, frame " << n;
        keptMost = std::max(keptMost, decoder.VideoFrameStatistics().KeptFrameBytes);
    }
    EXPECT_FALSE(decoder.DecodePreviousFrame(-1));
    EXPECT_EQ(CurrentPictureHash(decoder), reference[0]);
    EXPECT_LE(keptMost, kFrameMemory + kOneFrame);
    EXPECT_GT(keptMost, size_t{16} << 20); // steps back are served from frames kept
    // Decoding each group again for every step would take some 2,000 frames here.
    const uint64_t decodedBack = decoder.VideoFrameStatistics().FramesDecoded - decodedBefore;
    EXPECT_LE(decodedBack, 180u);

    // Forward again, past the frames kept and on into the second group.
    for (int n = 1; n < 90; ++n) {
        ASSERT_TRUE(decoder.DecodeNextFrame(-1)) << n;
        ASSERT_EQ(CurrentPictureHash(decoder), reference[n]) << "forward again, frame " << n;
    }
    EXPECT_FALSE(decoder.DecodeNextFrame(-1));
    const TVideoFrameStatistics statistics = decoder.VideoFrameStatistics();
    EXPECT_GT(statistics.PicturesCopied, 0u);

    // Closing lets the frames go and starts the counts over.
    decoder.CloseFile();
    EXPECT_EQ(decoder.VideoFrameStatistics().KeptFrameBytes, 0u);
    EXPECT_EQ(decoder.VideoFrameStatistics().FramesDecoded, 0u);
    EXPECT_EQ(decoder.VideoFrameStatistics().PicturesCopied, 0u);
}

// Walks of forward and backward steps after a seek, through groups of pictures with B-frames (open ones in
// the MPEG-4 files, whose leading B-frames a seek cannot decode), across key frames and into the start and
// the end of the file: each step shows the frame next to the one before, and a step beyond either end fails
// and keeps the frame.
TEST_F(DecoderTest, WalksBackAndForthFromASeekFrameByFrame) {
    struct File {
        std::string name;
        void (*make)(const fs::path&);
    };
    const File files[] = {
        {"ramp.mp4", [](const fs::path& p) { MakeGreyRamp(p); }},
        {"ramp.mkv",
         [](const fs::path& p) {
             MakeGreyRamp(p, {"-output_ts_offset", "2"});
         }},
        {"ramp264.mp4", [](const fs::path& p) { MakeGreyRampH264(p, 12); }},
        {"ramp264.mkv", [](const fs::path& p) { MakeGreyRampH264(p, 50); }},
    };
    // Steps (positive forward) after the seek to frame 12, and the frame each leads to; -1 keeps the frame
    // of the step before (the step fails).
    struct Move {
        int steps;
        int frame;
    };
    const Move walk[] = {{-1, 11},  {-4, 7},  {+2, 9},  {-9, 0},   {-1, -1}, {+1, 1},
                         {+18, 19}, {+1, -1}, {-3, 16}, {-5, 11},  {+1, 12}, {+1, 13},
                         {-13, 0},  {+5, 5},  {-2, 3},  {+16, 19}, {-19, 0}, {+19, 19}};
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path file = dir / f.name;
        f.make(file);
        TFFDecoder decoder;
        ASSERT_TRUE(decoder.OpenFile(file.string())) << decoder.LastErrorText();
        ASSERT_TRUE(decoder.Seek(1'200'000, 1));
        ASSERT_TRUE(DecodeUntil(decoder, 1'200'000));
        ASSERT_EQ(ShownFrame(decoder), 12);
        int frame = 12;
        for (size_t i = 0; i < std::size(walk); ++i) {
            const Move& move = walk[i];
            SCOPED_TRACE("move " + std::to_string(i) + ": " + std::to_string(move.steps));
            for (int step = 0; step < std::abs(move.steps); ++step) {
                const bool last = step == std::abs(move.steps) - 1;
                const bool stepped =
                    move.steps > 0 ? decoder.DecodeNextFrame(-1) : decoder.DecodePreviousFrame(-1);
                ASSERT_EQ(stepped, !(last && move.frame < 0)) << "step " << step;
            }
            if (move.frame >= 0)
                frame = move.frame;
            ASSERT_EQ(ShownFrame(decoder), frame);
            ASSERT_EQ(decoder.CurrentFrameTime(), frame * 100'000);
        }
    }
}
