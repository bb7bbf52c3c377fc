// Single-input transcodes: default codecs of each container, the codec, bit-rate, rate, channel, size and
// quality options, and the stream selection switches; every output is checked by probing and decoding it.

#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/Muxer.h"
#include "tests/ffmpeg/EncoderTestSupport.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

class EncoderTranscode : public EncoderSuite {
protected:
    static void SetUpTestSuite() {
        // The base setup runs first; the inputs below are written under *s_dir and shared by every
        // test of this suite and of EncoderContainers, which derives from it.
        EncoderSuite::SetUpTestSuite();
        // 2 s of 160x120 test pattern with a 440 Hz stereo tone, and the same picture without sound.
        MakeVideo(*s_dir / "av.mp4", 2.0, 160, 120, 25, 440);
        MakeVideo(*s_dir / "v.mp4", 2.0, 160, 120, 25);
        MakeTone(*s_dir / "tone.wav", 1000, 2.0, 44100, 2, 0.5);
        // The mono 8 kHz tone feeds the rows that check how an audio rate a container cannot hold
        // is raised to one it can.
        MakeTone(*s_dir / "tone8k.wav", 1000, 2.0, 8000, 1, 0.5);
    }
};

TEST_F(EncoderTranscode, ProgramOptionsForMp4GiveMpeg4AndMp3OfTheInputsLength) {
    const auto output = out / "out.mp4";
    const auto r = Transcode(encoder, {In("av.mp4")}, output.string(),
                             "-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4  -b:v 320k -qscale 4 ");
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    const auto media = ProbeMedia(output, true);
    ASSERT_TRUE(media.ok);
    ASSERT_NE(media.first("video"), nullptr);
    ASSERT_NE(media.first("audio"), nullptr);
    EXPECT_EQ(media.first("video")->codec, "mpeg4");
    EXPECT_EQ(media.first("video")->width, 160);
    EXPECT_EQ(media.first("video")->height, 120);
    // MakeVideo was asked for 2 s at 25 frames per second, so all 50 frames must survive the
    // transcode.
    EXPECT_EQ(media.first("video")->frames, 50);
    EXPECT_EQ(media.first("audio")->codec, "mp3");
    EXPECT_EQ(media.first("audio")->sampleRate, 44100);
    EXPECT_EQ(media.first("audio")->channels, 2);
    EXPECT_NEAR(media.duration, 2.0, 0.1);
    // Keeps one of the two decoded channels, so its sample count over 44100 gives seconds: 88200
    // samples make 2.0 s, and the 0.06 s margin allows about 2646 samples either way.
    const auto pcm = Channel(DecodeAudio(output), 2, 0);
    EXPECT_NEAR(pcm.size() / 44100.0, 2.0, 0.06);
    // The 440 Hz tone must come through at half of full 16-bit scale, 0.5 * 32767 = about 16384,
    // give or take 5 % of full scale.
    EXPECT_NEAR(ToneAmplitude(pcm, 44100, 440, 22050, 22050), 0.5 * 32767, 0.05 * 32767);
}

// One row per output file, holding the options given to Transcode and the streams the probe must
// find. When a codec field is empty, that stream must be absent and its size or rate fields are
// not read.
struct ContainerCase {
    const char* name;
    const char* input;
    const char* output;
    const char* options;
    const char* videoCodec; // "" = no video stream
    const char* audioCodec; // "" = no audio stream
    int width;
    int height;
    int sampleRate;
    int channels;
};

// Inherits EncoderTranscode so that the suite setup makes the same input files before any row
// runs.
class EncoderContainers : public EncoderTranscode, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(EncoderContainers, OutputHasTheExpectedStreams) {
    const ContainerCase& c = GetParam();
    const auto output = out / c.output;
    const auto r = Transcode(encoder, {In(c.input)}, output.string(), c.options);
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    const auto media = ProbeMedia(output);
    ASSERT_TRUE(media.ok) << output;
    // Every row's input lasts 2 s, so every output must too, within 0.15 s.
    EXPECT_NEAR(media.duration, 2.0, 0.15);
    // Tests the first character: an empty codec string means the output must have no video stream
    // at all.
    if (*c.videoCodec) {
        ASSERT_EQ(media.count("video"), 1);
        EXPECT_EQ(media.first("video")->codec, c.videoCodec);
        EXPECT_EQ(media.first("video")->width, c.width);
        EXPECT_EQ(media.first("video")->height, c.height);
    } else {
        EXPECT_EQ(media.count("video"), 0);
    }
    if (*c.audioCodec) {
        ASSERT_EQ(media.count("audio"), 1);
        EXPECT_EQ(media.first("audio")->codec, c.audioCodec);
        EXPECT_EQ(media.first("audio")->sampleRate, c.sampleRate);
        EXPECT_EQ(media.first("audio")->channels, c.channels);
    } else {
        EXPECT_EQ(media.count("audio"), 0);
    }
}

// Each row's name field becomes its test name, so names must stay unique identifiers. The tone8k
// rows show rate raising: 8000 Hz goes into FLV as 11025 Hz and into MP4 as 16000 Hz. The -b:a 0k
// and -ar 0 row expects a silent input to come out with no audio stream.
INSTANTIATE_TEST_SUITE_P(
    Options, EncoderContainers,
    ::testing::Values(
        ContainerCase{"FlvDefaults", "av.mp4", "out.flv", " -qscale 4 ", "flv1", "mp3", 160, 120, 44100, 2},
        ContainerCase{"ThreeGp", "av.mp4", "out.3gp",
                      "-ac 1 -ar 8000 -b:a 12.2k -vf \"scale=176:144\" -sn  -qscale 4 ", "h263", "amr_nb",
                      176, 144, 8000, 1},
        ContainerCase{"Amr", "av.mp4", "out.amr", "-ac 1 -ar 8000 -b:a 12.2k  -qscale 4 ", "", "amr_nb", 0, 0,
                      8000, 1},
        ContainerCase{"Mp3OnlyForVn", "av.mp4", "out.mp3",
                      "-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4  -b:v 320k -vn  -qscale 4 ", "", "mp3",
                      0, 0, 44100, 2},
        ContainerCase{"VideoOnlyForAn", "av.mp4", "out.mp4",
                      "-c:a libmp3lame  -b:a 128k -ar 44100 -c:v mpeg4  -b:v 320k -an  -qscale 4 ", "mpeg4",
                      "", 160, 120, 0, 0},
        ContainerCase{"WavDefault", "av.mp4", "out.wav", "-vn", "", "pcm_s16le", 0, 0, 44100, 2},
        ContainerCase{"AviDefaults", "av.mp4", "out.avi", "", "mpeg4", "mp3", 160, 120, 44100, 2},
        ContainerCase{"SizeAndRate", "av.mp4", "out.mkv",
                      "-c:v mpeg4 -c:a libmp3lame -s 96x64 -ar 22050 -ac 1", "mpeg4", "mp3", 96, 64, 22050,
                      1},
        ContainerCase{"SilentVideoZeroValuesMeanNotSet", "v.mp4", "out.mp4",
                      "-c:a libmp3lame  -b:a 0k -ar 0 -c:v mpeg4 -s 160x120 -b:v 0k -qscale 4 ", "mpeg4", "",
                      160, 120, 0, 0},
        ContainerCase{"FlvTakesARateItCanHold", "tone8k.wav", "out.flv", " -qscale 4 ", "", "mp3", 0, 0,
                      11025, 1},
        // MP4 refuses MP3 below 16 kHz; an 8 kHz phone's sound goes in at the nearest rate it takes.
        ContainerCase{"Mp4TakesMp3AtTheNearestRateItCanHold", "tone8k.wav", "out.mp4",
                      "-c:a libmp3lame  -b:a 12k -ar 8000 -qscale 4 ", "", "mp3", 0, 0, 16000, 1},
        ContainerCase{"ToneToMp3", "tone.wav", "out.mp3", "-c:a libmp3lame -b:a 128k -ar 44100 -qscale 4 ",
                      "", "mp3", 0, 0, 44100, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the container of fileName writes its header for a mono stream of that encoder at that rate; nothing
// when the encoder itself does not write that rate.
std::optional<bool> HeaderAccepted(const fs::path& fileName, const AVCodec* codec, int rate) {
    // Builds a real mono encoder at the given rate and a real muxer for the file's extension, so
    // the answer comes from the libraries themselves.
    CodecContextPtr context(ff().avcodec_alloc_context3(codec));
    // A failed allocation reports false, the same answer as a refused header.
    if (!context)
        return false;
    context->sample_rate = rate;
    // Uses the first sample format the encoder lists, or signed 16-bit when it lists none, so the
    // open below does not fail on the format.
    context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // This gives one tick per sample, e.g. 1/8000 at 8 kHz, and the stream below gets the same
    // time base.
    context->time_base = AVRational{1, rate};
    ff().av_channel_layout_default(&context->ch_layout, 1);
    // The encoder itself refuses this rate, so the function returns nothing, which the caller
    // skips rather than counts.
    if (ff().avcodec_open2(context.get(), codec, nullptr) < 0)
        return std::nullopt;
    AVFormatContext* raw = nullptr;
    // With no format given, the muxer is picked from the file name's extension.
    ff().avformat_alloc_output_context2(&raw, nullptr, nullptr, fileName.c_str());
    FormatOutputPtr format(raw);
    if (!format)
        return false;
    AVStream* stream = ff().avformat_new_stream(format.get(), nullptr);
    if (!stream || ff().avcodec_parameters_from_context(stream->codecpar, context.get()) < 0)
        return false;
    stream->time_base = context->time_base;
    if (ff().avio_open2(&format->pb, fileName.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0)
        return false;
    // True only when the muxer writes its header for this stream.
    return ff().avformat_write_header(format.get(), nullptr) >= 0;
}

TEST_F(EncoderTranscode, ContainerSampleRatesAreExactlyTheRatesEachOutputsHeaderTakes) {
    // Every output the program writes, with each encoder it may get there (the one its options name or the
    // container's default): the header takes a rate that the encoder writes exactly when the table allows it.
    struct Pair {
        const char* extension;
        const char* encoder;
    } pairs[] = {
        {".mp4", "libmp3lame"},        {".flv", "libmp3lame"},        {".avi", "libmp3lame"},
        {".3gp", "libopencore_amrnb"}, {".amr", "libopencore_amrnb"}, {".mp3", "libmp3lame"},
        {".wav", "libmp3lame"},        {".wav", "pcm_s16le"},         {".mov", "libmp3lame"},
    };
    // These rates are tried only when the encoder lists no rates of its own.
    const std::vector<int> commonRates = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    int tried = 0;
    int refused = 0;
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.extension) + " " + p.encoder);
        const AVCodec* codec = ff().avcodec_find_encoder_by_name(p.encoder);
        ASSERT_NE(codec, nullptr);
        const fs::path file = out / (std::string("probe") + p.extension);
        AVFormatContext* raw = nullptr;
        ff().avformat_alloc_output_context2(&raw, nullptr, nullptr, file.c_str());
        const FormatOutputPtr format(raw);
        ASSERT_NE(format, nullptr);
        // This is the table under test; an empty list means the container takes any rate.
        const std::vector<int> allowed = encoder::ContainerSampleRates(format->oformat, codec->id);
        std::vector<int> rates = commonRates;
        // An encoder's own list, which ends at 0, replaces the common rates, so only rates it can
        // write are tried.
        if (codec->supported_samplerates) {
            rates.clear();
            for (const int* r = codec->supported_samplerates; *r != 0; ++r)
                rates.push_back(*r);
        }
        for (const int rate : rates) {
            const std::optional<bool> accepted = HeaderAccepted(file, codec, rate);
            if (!accepted)
                continue;
            // For example, if the table lists 16000 but not 8000, the header must take 16000 Hz
            // and refuse 8000 Hz.
            const bool inTable =
                allowed.empty() || std::find(allowed.begin(), allowed.end(), rate) != allowed.end();
            EXPECT_EQ(*accepted, inTable) << rate << " Hz";
            ++tried;
            refused += !inTable;
        }
    }
    // Over nine pairs, more than 50 checks show the loops really ran, and at least one refusal
    // shows some table limit was exercised.
    EXPECT_GT(tried, 50);
    EXPECT_GT(refused, 0) << "some pairs have limits";
}

} // namespace
