// Where the output's pictures and sound come from and when: -map across files, the -ss/-t window, joins of
// two and three inputs, and the wave input fed by a scripted adapter.

#include "platform/ffmpeg/SoundPlacement.h"
#include "tests/ffmpeg/EncoderTestSupport.h"

#include <QString>
#include <QStringList>

#include <optional>

using namespace testsupport;
using namespace encodertest;

namespace {

// Full scale of a signed 16-bit sample. Fixtures and the tone input are made at amplitude 0.5, so
// an intact tone measures about kFull / 2, near 16384.
constexpr double kFull = 32767;

// The mean brightness of each decoded picture of the file's first video stream, at 160x120.
std::vector<double> FrameBrightness(const std::filesystem::path& path) {
    // Decodes to headerless 8-bit gray pictures, so each picture is exactly 160 x 120 = 19200
    // bytes. The loop stops before a trailing partial picture, so 38 pictures give 729600 bytes
    // and 38 means.
    TempDir dir;
    const auto raw = dir / "frames.gray";
    RunFFmpeg({"-i", path.string(), "-map", "0:v:0", "-s", "160x120", "-pix_fmt", "gray", "-f", "rawvideo",
               raw.string()});
    const std::string bytes = ReadFile(raw);
    std::vector<double> means;
    const size_t frameBytes = 160 * 120;
    for (size_t offset = 0; offset + frameBytes <= bytes.size(); offset += frameBytes) {
        double sum = 0;
        for (size_t i = 0; i < frameBytes; ++i)
            sum += static_cast<uint8_t>(bytes[offset + i]);
        means.push_back(sum / frameBytes);
    }
    return means;
}

// The decode time stamps of one stream's packets, in file order.
std::vector<double> PacketTimes(const std::filesystem::path& path, const std::string& stream) {
    // With csv=p=0, ffprobe prints one bare dts_time per line. SkipEmptyParts drops the empty
    // piece after the final newline.
    const auto r = RunCommand("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                                          "packet=dts_time", "-of", "csv=p=0", path.string()});
    std::vector<double> times;
    for (const QString& line : QString::fromStdString(r.output).split('\n', Qt::SkipEmptyParts))
        times.push_back(line.trimmed().toDouble());
    return times;
}

// Equal neighbours pass, and an empty or one-element list is trivially in order. Only a step back
// in time fails.
bool NonDecreasing(const std::vector<double>& times) {
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] < times[i - 1])
            return false;
    return true;
}

// Peak amplitude of a tone over 0.2 s of the left channel starting at a time.
double ToneAt(const std::vector<int16_t>& left, double seconds, double frequency) {
    // 8820 samples is 0.2 s at 44100 Hz, and the start is truncated to a whole sample: at 1.0 s
    // the window covers samples 44100 to 52919. Callers must pass a single channel at 44100 Hz.
    return ToneAmplitude(left, 44100, frequency, static_cast<size_t>(seconds * 44100), 8820);
}

// Builds the timeline fixtures once for every EncoderTimeline test and for EncoderWaveInput, which
// derives from it.
class EncoderTimeline : public EncoderSuite {
protected:
    // The base setup must run first: it checks that FFmpeg is present and creates s_dir, which
    // every path below writes into.
    static void SetUpTestSuite() {
        EncoderSuite::SetUpTestSuite();
        // 4 s: dark pictures and a 440 Hz tone before 2 s, bright pictures and 880 Hz after.
        RunFFmpeg(
            {"-f", "lavfi", "-i",
             "color=c=black:s=160x120:r=25:d=4,geq=lum='if(lt(T,2),20,230)':cb=128:cr=128", "-f", "lavfi",
             "-i",
             "aevalsrc='0.5*sin(2*PI*if(lt(t,2),440,880)*t)|0.5*sin(2*PI*if(lt(t,2),440,880)*t)':s=44100:d=4",
             "-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame", "-q:a", "4",
             (*s_dir / "switch.mp4").string()});
        // a.mp4 (2 s, 440 Hz) and b.mp4 (1.5 s, 880 Hz) are the join material. b.mp4 is
        // deliberately 320x240, so the join tests can require the output to keep the first input's
        // 160x120.
        MakeVideo(*s_dir / "a.mp4", 2.0, 160, 120, 25, 440);
        MakeVideo(*s_dir / "b.mp4", 1.5, 320, 240, 25, 880);
        MakeVideo(*s_dir / "silent.mp4", 1.0, 160, 120, 25);
        // tone.wav at 1000 Hz serves as the sound source for the -map tests. low.mp3 is mono at
        // 22050 Hz, so joining it behind tone.wav forces a change of rate and layout.
        MakeTone(*s_dir / "tone.wav", 1000, 2.0, 44100, 2, 0.5);
        MakeTone(*s_dir / "low.mp3", 660, 1.0, 22050, 1, 0.5);
        // 2 s of picture with only its first second of sound.
        RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                   "aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=44100:d=1", "-c:v", "mpeg4", "-c:a",
                   "libmp3lame", (*s_dir / "short.mp4").string()});
    }
};

// Each case is placed against a running count of 441000 samples (10 s). The stamp is followed only
// when it lies more than 4410 samples away and inside [earliest, latest]. A latest of -1 leaves
// the upper end open, which is why INT64_MAX / 2 is accepted in "absurd" but rejected once a
// length of 20 s is given.
TEST(SoundPlacement, FollowsTheRunningCountUnlessTheStampLiesMoreThanATenthOfASecondAway) {
    constexpr int rate = 44100; // a tenth of a second: 4410 samples
    const int64_t running = 441000;
    struct Case {
        const char* name;
        std::optional<int64_t> stamped;
        int64_t earliest, latest;
        int64_t placed;
    } cases[] = {
        {"no stamp", std::nullopt, 0, -1, running},
        {"millisecond jitter", running + 44, 0, -1, running},
        {"jitter back", running - 44, 0, -1, running},
        {"at the threshold", running + 4410, 0, -1, running},
        {"past it: a gap", running + 4411, 0, -1, running + 4411},
        {"a dropped stretch of 2 s", running + 2 * rate, 0, -1, running + 2 * rate},
        {"an overlap", running - 4411, 0, -1, running - 4411},
        {"within the input", running + 2 * rate, 0, 20 * rate, running + 2 * rate},
        {"beyond the input's end", 21 * rate, 0, 20 * rate, running},
        {"before the part's start", 5 * rate, 6 * rate, -1, running},
        {"absurd", INT64_MAX / 2, 0, -1, INT64_MAX / 2},
        {"absurd within a length", INT64_MAX / 2, 0, 20 * rate, running},
        {"absurd back", INT64_MIN / 2, 0, -1, running},
    };
    // The case name is streamed into each failure, so a failing row can be identified in the
    // output.
    for (const Case& c : cases)
        EXPECT_EQ(PlaceSound(running, c.stamped, rate, c.earliest, c.latest), c.placed) << c.name;

    // Frames of 1024 samples each 11 ms late on the one before: small gaps are followed once together
    // they pass the threshold, so the sound never drifts further from its stamps than that.
    int64_t position = 0;
    // Trace: the drift grows 500 samples per frame, reaching 4000 at frame 8 and 4500 at frame 9.
    // At frame 9 the drift passes 4410, so the sound jumps to the stamp and the drift resets. This
    // repeats at frames 9, 18, …, 99, giving 11 moves, and the gap never exceeds 4410.
    int64_t stamp = 0;
    int moves = 0;
    for (int frame = 0; frame < 100; ++frame) {
        const int64_t placed = PlaceSound(position, stamp, rate, 0, -1);
        moves += placed != position;
        EXPECT_LE(std::abs(placed - stamp), 4410) << "frame " << frame;
        position = placed + 1024;
        stamp += 1024 + 500;
    }
    EXPECT_EQ(moves, 11) << "every ninth frame: 9 x 500 samples pass 4410";
}

// Each fixture is built into s_dir, transcoded to 16-bit PCM and checked against its expected
// timeline. It is then compared sample by sample with the tool's own async-resampled decoding.
TEST_F(EncoderTimeline, SoundIsPlacedOnItsTimelineAsTheToolsAsyncResamplerPlacesIt) {
    // Extracted to PCM, the sound of each fixture is the tool's with aresample=async=1, sample for sample
    // but for the resampler's rounding.
    for (const TimelineSound& sound : TimelineSounds()) {
        SCOPED_TRACE(sound.name);
        const auto source = *s_dir / sound.name;
        sound.make(source);
        const auto output = *s_dir / (sound.name + ".wav");
        const RunResult result = Transcode(encoder, {source.string()}, output.string(), "-vn -c:a pcm_s16le");
        ASSERT_EQ(result.outcome, TTaskOutcome::Succeeded) << result.error;
        const std::vector<int16_t> ours = DecodeAudio(output);
        ExpectSoundOnTimeline(ours, sound);
        if (sound.name == "overlap.ts")
            continue; // the tool takes a jump back in a transport stream for a new start, not an overlap
        const std::vector<int16_t> tool = DecodeAudio(source, 44100, 2, true);
        // Sizes count interleaved samples, so the allowed 2048 is 1024 stereo frames. Below, fewer
        // than 1 % of samples may differ by more than 2.
        EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(tool.size()), 2 * 1024);
        size_t differing = 0;
        for (size_t i = 0; i < std::min(ours.size(), tool.size()); ++i)
            differing += std::abs(ours[i] - tool[i]) > 2;
        EXPECT_LT(differing, ours.size() / 100);
    }
}

// The tool's own decoding honours the damaged stamp and stretches the sound past 60 s, whereas the
// encoder must keep it at its real 10 s.
TEST_F(EncoderTimeline, ADamagedTimeStampInsertsNoSilence) {
    const auto source = *s_dir / "damaged_stamp.mka";
    MakeDamagedStampSound(source);
    ASSERT_GT(DecodeAudio(source, 44100, 2, true).size() / 2 / 44100.0, 60) << "the tool follows the stamps";
    const auto output = *s_dir / "damaged_stamp.wav";
    const RunResult result = Transcode(encoder, {source.string()}, output.string(), "-c:a pcm_s16le");
    ASSERT_EQ(result.outcome, TTaskOutcome::Succeeded) << result.error;
    const std::vector<int16_t> left = Channel(DecodeAudio(output), 2, 0);
    EXPECT_NEAR(left.size() / 44100.0, 10.0, 0.05);
    // The 440 Hz tone must sit at half scale within 10 % both before and after the damaged point
    // and near the end. Inserted silence would shift or remove it.
    for (double at : {4.5, 5.5, 9.5})
        EXPECT_NEAR(ToneAt(left, at, 440), kFull / 2, kFull / 2 * 0.1) << at;
}

// The name is taken by value from the initializer list of C strings, so each pass builds its own
// std::string.
TEST_F(EncoderTimeline, SoundWithoutGapsIsWrittenSampleForSampleAsDecoded) {
    // Plain PCM, and compressed sound whose time stamps jitter (frames stamped to the millisecond in
    // Matroska and FLV): not one sample is added or dropped, and PCM comes out as it went in.
    for (const std::string name : {"plain.wav", "stamped.mkv", "stamped.flv", "stamped.m4a"}) {
        SCOPED_TRACE(name);
        const auto source = *s_dir / name;
        MakeGaplessSound(source);
        const auto output = *s_dir / (name + ".wav");
        const RunResult result = Transcode(encoder, {source.string()}, output.string(), "-c:a pcm_s16le");
        ASSERT_EQ(result.outcome, TTaskOutcome::Succeeded) << result.error;
        const std::vector<int16_t> expected = DecodeAudio(source);
        const std::vector<int16_t> written = DecodeAudio(output);
        // Any inserted or dropped sample changes the count, so the count must match exactly before
        // any values are compared.
        ASSERT_EQ(written.size(), expected.size());
        // Uncompressed input must come out bit-identical. Compressed input may differ by at most
        // one step per sample, and no sample may differ by more.
        if (source.extension() == ".wav") {
            EXPECT_TRUE(written == expected);
            continue;
        }
        size_t differing = 0;
        for (size_t i = 0; i < written.size(); ++i)
            differing += std::abs(written[i] - expected[i]) > 1;
        EXPECT_EQ(differing, 0u);
    }
}

// In switch.mp4 the pictures turn bright at 2 s. With -ss 1 that falls 1 s into the output, at
// frame 25 at 25 fps. With -ss 1.5 it falls about 0.5 s in, so the test expects frame 12. With no
// start, 1.5 s gives 37.5 frames, counted as 38, and nothing bright.
TEST_F(EncoderTimeline, StartAndLengthCutTheWindowOfPictureAndSound) {
    struct Case {
        const char* options;
        double duration;
        int frames;
        int firstBright; // the first output frame from after the switch
    };
    // 1.5 s is past the point where the input is sought rather than decoded from its start.
    const Case cases[] = {
        {"-ss 1 -t  2", 2.0, 50, 25}, {"-ss 1.5 -t  1", 1.0, 25, 12}, {"-t  1.5", 1.5, 38, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const auto output = out / "cut.mp4";
        // Removed first so that a failed run cannot leave the previous case's file to be probed.
        std::filesystem::remove(output);
        const auto r = Transcode(encoder, {In("switch.mp4")}, output.string(),
                                 std::string("-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4  -b:v 320k ") +
                                     c.options + " -qscale 4 ");
        ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
        const auto media = ProbeMedia(output, true);
        ASSERT_TRUE(media.ok);
        EXPECT_EQ(media.first("video")->frames, c.frames);
        const auto brightness = FrameBrightness(output);
        ASSERT_EQ(static_cast<int>(brightness.size()), c.frames);
        for (int i = 0; i < c.frames; ++i) {
            // The threshold of 125 lies between the fixture's luma levels of 20 and 230. Only
            // frames from firstBright on may exceed it.
            const bool bright = c.firstBright >= 0 && i >= c.firstBright;
            EXPECT_EQ(brightness[i] > 125, bright) << "frame " << i;
        }
        const auto left = Channel(DecodeAudio(output), 2, 0);
        EXPECT_NEAR(left.size() / 44100.0, c.duration, 0.06);
        // With no switch, switchAt is huge and the 440 Hz check falls at 0.2 s. For -ss 1.5,
        // switchAt is 0.48, so the check moves to 0.18 s and stays clear of the change.
        const double switchAt = c.firstBright >= 0 ? c.firstBright / 25.0 : 1e9;
        EXPECT_GT(ToneAt(left, std::min(0.2, switchAt - 0.3), 440), 0.4 * kFull);
        if (c.firstBright >= 0) {
            EXPECT_GT(ToneAt(left, switchAt + 0.1, 880), 0.4 * kFull);
        }
    }
}

// Both spellings pick streams across files, one by index and one by type. Either way the sound
// must be tone.wav's 1000 Hz, with a.mp4's 440 Hz nearly absent. The duration of 2.0 matches both
// inputs.
TEST_F(EncoderTimeline, MapTakesPictureAndSoundFromDifferentFiles) {
    for (const char* maps : {" -map 0:0 -map 1:0", " -map 0:v -map 1:a"}) {
        SCOPED_TRACE(maps);
        const auto output = out / "mapped.mp4";
        std::filesystem::remove(output);
        const auto r =
            Transcode(encoder, {In("a.mp4"), In("tone.wav")}, output.string(),
                      std::string("-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4 -s 160x120 -b:v 300k") +
                          maps + " -qscale 4 ");
        ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
        const auto media = ProbeMedia(output);
        EXPECT_EQ(media.count("video"), 1);
        EXPECT_EQ(media.count("audio"), 1);
        const auto left = Channel(DecodeAudio(output), 2, 0);
        EXPECT_GT(ToneAt(left, 1.0, 1000), 0.4 * kFull);
        EXPECT_LT(ToneAt(left, 1.0, 440), 0.02 * kFull);
        EXPECT_NEAR(media.duration, 2.0, 0.1);
    }
}

// With no -map, the audio must come from a.mp4: its 440 Hz is present, even though tone.wav is
// also an input.
TEST_F(EncoderTimeline, WithoutMapTheFirstInputsStreamsAreTaken) {
    const auto output = out / "first.mp4";
    const auto r =
        Transcode(encoder, {In("a.mp4"), In("tone.wav")}, output.string(), "-c:a libmp3lame -c:v mpeg4");
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    const auto left = Channel(DecodeAudio(output), 2, 0);
    EXPECT_GT(ToneAt(left, 1.0, 440), 0.4 * kFull);
}

TEST_F(EncoderTimeline, JoinWritesTheInputsOneAfterAnotherOnOneTimeline) {
    struct Case {
        const char* name;
        std::vector<std::string> inputs;
        const char* options;
        double duration;
        std::vector<std::pair<double, double>> tones; // (time, frequency); frequency 0 = silence
    };
    const Case cases[] = {
        {"two", {"a.mp4", "b.mp4"}, "", 3.5, {{1.0, 440}, {2.7, 880}}},
        {"three with a silent middle",
         {"a.mp4", "silent.mp4", "b.mp4"},
         "",
         4.5,
         {{1.0, 440}, {2.4, 0}, {3.7, 880}}},
        {"short sound padded to its picture",
         {"short.mp4", "b.mp4"},
         "",
         3.5,
         {{0.5, 440}, {1.5, 0}, {2.3, 880}}},
        {"cut on the joined timeline", {"a.mp4", "b.mp4"}, " -ss 0 -t  3", 3.0, {{1.0, 440}, {2.6, 880}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs;
        for (const auto& name : c.inputs)
            inputs.push_back(In(name));
        const auto output = out / "joined.mp4";
        std::filesystem::remove(output);
        const auto r = Transcode(encoder, inputs, output.string(),
                                 std::string("-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4  -b:v 320k") +
                                     c.options + " -qscale 4 ",
                                 true);
        ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
        const auto media = ProbeMedia(output, true);
        ASSERT_TRUE(media.ok);
        EXPECT_NEAR(media.duration, c.duration, 0.1);
        EXPECT_EQ(media.first("video")->width, 160);
        EXPECT_EQ(media.first("video")->height, 120);
        // The frame count must equal duration x 25 within 1.5, so 3.5 s allows 86 to 89 frames
        // around 87.5.
        EXPECT_NEAR(media.first("video")->frames, c.duration * 25, 1.5);
        // Decode stamps must never step back at a seam between inputs, for either stream.
        EXPECT_TRUE(NonDecreasing(PacketTimes(output, "v:0")));
        EXPECT_TRUE(NonDecreasing(PacketTimes(output, "a:0")));
        const auto left = Channel(DecodeAudio(output), 2, 0);
        EXPECT_NEAR(left.size() / 44100.0, c.duration, 0.08);
        for (const auto& [at, frequency] : c.tones) {
            if (frequency > 0)
                EXPECT_GT(ToneAt(left, at, frequency), 0.4 * kFull) << at << " s";
            else
                EXPECT_LT(ToneAt(left, at, 440) + ToneAt(left, at, 880), 0.02 * kFull) << at << " s";
        }
    }
}

// 2 s + 1 s + 2 s gives 5 s. The output must keep the first input's 44100 Hz stereo even while
// low.mp3 plays from 2 s to 3 s.
TEST_F(EncoderTimeline, JoinResamplesLaterInputsToTheFirstsSound) {
    const auto output = out / "joined.mp3";
    const auto r = Transcode(encoder, {In("tone.wav"), In("low.mp3"), In("tone.wav")}, output.string(),
                             "-c:a libmp3lame -b:a 128k -vn -qscale 4 ", true);
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    const auto media = ProbeMedia(output);
    EXPECT_EQ(media.first("audio")->sampleRate, 44100);
    EXPECT_EQ(media.first("audio")->channels, 2);
    const auto left = Channel(DecodeAudio(output), 2, 0);
    EXPECT_NEAR(left.size() / 44100.0, 5.0, 0.1);
    EXPECT_GT(ToneAt(left, 1.0, 1000), 0.4 * kFull);
    EXPECT_GT(ToneAt(left, 2.4, 660), 0.3 * kFull); // mono spread over two channels at -3 dB
    EXPECT_GT(ToneAt(left, 4.0, 1000), 0.4 * kFull);
}

// Forty one-second parts give 40 s on the joined timeline; -t 25 cuts that to 25 s.
TEST_F(EncoderTimeline, JoinOfOneFileRepeatedManyTimes) {
    std::vector<std::string> inputs(40, In("low.mp3"));
    const auto output = out / "repeated.mp3";
    const auto r =
        Transcode(encoder, inputs, output.string(), "-c:a libmp3lame -ss 0 -t  25 -qscale 4 ", true);
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    EXPECT_NEAR(ProbeMedia(output).duration, 25.0, 0.1);
}

// One parameter row for ToneInput. packetBytes 0 means the full requested size, and endResult is
// the negative value returned once the tone is used up.
struct WaveCase {
    const char* name;
    const char* format;
    int sampleRate;
    int channels;
    int packetBytes;
    int32_t endResult;
};

class EncoderWaveInput : public EncoderTimeline, public ::testing::WithParamInterface<WaveCase> {};

// Frames are sampleRate x 3 / 2, so 1.5 s: 12000 frames at 8000 Hz. totalTime starts at 0, so the
// -1 check also requires that progress was reported at least once for the wave input.
TEST_P(EncoderWaveInput, DeliversTheAdaptersToneIntact) {
    const WaveCase& c = GetParam();
    ToneInput tone(c.sampleRate * 3 / 2); // 1.5 s
    tone.sampleFormat = c.format;
    tone.sampleRate = c.sampleRate;
    tone.channels = c.channels;
    tone.packetBytes = c.packetBytes;
    tone.endResult = c.endResult;
    tone.frequency = 500;
    int64_t totalTime = 0;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo info) { totalTime = info->TotalTime; };
    const auto output = out / "wave.wav";
    const auto r =
        Transcode(encoder, {tone.adapter.InputName()}, output.string(), "", false, {tone.Options()});
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    // Each read must have asked for exactly 1024 sample frames, with BytesDelivered equal to the
    // bytes handed over so far. Packet sizes that split samples must not break this.
    EXPECT_FALSE(tone.wrongRequest);
    EXPECT_EQ(totalTime, -1);
    const auto media = ProbeMedia(output);
    EXPECT_EQ(media.first("audio")->sampleRate, c.sampleRate);
    EXPECT_EQ(media.first("audio")->channels, c.channels);
    const auto pcm = DecodeAudio(output, c.sampleRate, c.channels);
    const auto first = Channel(pcm, c.channels, 0);
    // The first channel must hold exactly the produced frame count: nothing padded or lost at the
    // end.
    EXPECT_EQ(first.size(), static_cast<size_t>(c.sampleRate * 3 / 2));
    // The amplitude is measured over the middle half second (from 0.5 s to 1 s), clear of both
    // ends. It must be 0.5 of full scale within 2 %, which 8-bit input also meets.
    EXPECT_NEAR(ToneAmplitude(first, c.sampleRate, 500, c.sampleRate / 2, c.sampleRate / 2), 0.5 * kFull,
                0.02 * kFull);
}

// The 1001-byte and 777-byte packets end mid-sample or mid-frame. The rows end with kWaveInputEof
// or one of two other negative values, and every row still requires a successful outcome.
INSTANTIATE_TEST_SUITE_P(Formats, EncoderWaveInput,
                         ::testing::Values(WaveCase{"S16Stereo", "s16", 44100, 2, 0, kWaveInputEof},
                                           WaveCase{"S16MonoOddPackets", "s16", 8000, 1, 1001, kWaveInputEof},
                                           WaveCase{"U8Stereo", "u8", 22050, 2, 777, -1},
                                           WaveCase{"S32Mono", "s32", 44100, 1, 0, -22}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs the default ToneInput (2 s, 1000 Hz, 44100 Hz stereo s16 at half scale) through MP3. Length
// must hold within 60 ms and amplitude within 5 % of full scale.
TEST_F(EncoderTimeline, WaveInputToMp3ForTheMixersOptions) {
    ToneInput tone(44100 * 2);
    const auto output = out / "mix.mp3";
    const auto r = Transcode(encoder, {tone.adapter.InputName()}, output.string(),
                             "-c:a libmp3lame -b:a 128k -ar 44100 -qscale 4 ", false, {tone.Options()});
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    const auto left = Channel(DecodeAudio(output), 2, 0);
    EXPECT_NEAR(left.size() / 44100.0, 2.0, 0.06);
    EXPECT_NEAR(ToneAt(left, 1.0, 1000), 0.5 * kFull, 0.05 * kFull);
}

} // namespace
