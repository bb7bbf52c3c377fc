// Cuts from the files people have: a camcorder's or a TV recorder's transport stream, which has no index, as
// well as the indexed containers, starts its picture and its sound exactly at the start mark; a cut whose
// window would lose the picture fails and says why.

#include "media/Operations.h"
#include "tests/media/OperationFixtures.h"

#include <QRegularExpression>
#include <QString>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>

namespace {

using namespace opfixtures;

// A time the file's first video stream or the file itself (stream "") starts at, in seconds, by ffprobe.
double StartTime(const std::string& file, const std::string& stream) {
    std::vector<std::string> args = {"-v", "error"};
    if (!stream.empty())
        args.insert(args.end(), {"-select_streams", stream, "-show_entries", "stream=start_time"});
    else
        args.insert(args.end(), {"-show_entries", "format=start_time"});
    args.insert(args.end(), {"-of", "csv=p=0", file});
    const auto r = testsupport::RunCommand("ffprobe", args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // A transport stream lists its streams twice, under their program too; side data may follow.
    return QString::fromStdString(r.output)
        .split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts)
        .value(0)
        .toDouble();
}

class Cut : public EncoderTest {};

struct SourceCase {
    const char* name;
    std::vector<std::string> codecs;
    double mark; // the cut's start, in seconds; it lasts 2 s
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<SourceCase>& info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class CutFrom : public Cut, public ::testing::WithParamInterface<SourceCase> {};

// 10 s clips with a key frame every 2 s unless said otherwise; the sound turns from 440 to 880 Hz one second
// after the mark. Transport streams have no index: a seek lands on whatever packet lies there.
INSTANTIATE_TEST_SUITE_P(
    Containers, CutFrom,
    ::testing::Values(
        SourceCase{"recorder.ts", {"-c:v", "libx264", "-g", "50", "-c:a", "mp2"}, 5.5},
        SourceCase{"one_key_frame.ts", {"-c:v", "libx264", "-g", "1000", "-c:a", "mp2"}, 1.5},
        SourceCase{"one_key_frame_late.ts", {"-c:v", "libx264", "-g", "1000", "-c:a", "mp2"}, 7.3},
        SourceCase{"broadcast.ts", {"-c:v", "mpeg2video", "-g", "50", "-bf", "2", "-c:a", "mp2"}, 5.5},
        SourceCase{
            "camera.mts", {"-c:v", "libx264", "-g", "50", "-c:a", "ac3", "-mpegts_m2ts_mode", "1"}, 4.7},
        SourceCase{
            "camera_aac.m2ts", {"-c:v", "libx264", "-g", "50", "-c:a", "aac", "-mpegts_m2ts_mode", "1"}, 5.5},
        // Indexed containers, whose cuts were exact already.
        SourceCase{"phone.mp4", {"-c:v", "libx264", "-g", "50", "-c:a", "aac"}, 5.5},
        SourceCase{"camera.mov", {"-c:v", "libx264", "-g", "50", "-c:a", "aac"}, 4.7},
        SourceCase{"screen.mkv", {"-c:v", "libx264", "-g", "50", "-c:a", "libmp3lame"}, 5.5},
        SourceCase{
            "web.webm",
            {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-g", "50", "-c:a", "libopus"},
            5.5}),
    CaseName);

TEST_P(CutFrom, PictureAndSoundStartAtTheMark) {
    const SourceCase& c = GetParam();
    const std::string source = media.Path(c.name);
    testsupport::MakeCountedClip(source, 10, c.mark + 1, c.codecs);
    const std::string output = media.Path(std::string(c.name) + ".cut.mp4");
    ConvertMediaFile(encoder, source, output, 2'000'000, std::llround(c.mark * 1e6), kStreamAll, true);

    const auto probed = testsupport::ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 2.0, 0.1);

    // The source's picture at the mark opens the cut: on the file's timeline (a transport stream's
    // picture starts a little after its sound), the frame nearest to the mark, the later one on a tie.
    const double pictureStart = StartTime(source, "v:0") - StartTime(source, "");
    const double slot = (c.mark - pictureStart) * 25;
    const int first = static_cast<int>(std::floor(slot - 0.5 + 1e-6)) + 1;
    const auto frames = testsupport::DecodeNumberedFrames(output);
    ASSERT_EQ(frames.size(), 50u);
    EXPECT_NEAR(frames.front().time, 0, 0.001);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].number, (first + static_cast<int>(i)) % 70) << "picture " << i;
        EXPECT_NEAR(frames[i].time, i * 0.04, 0.001) << "picture " << i;
    }

    // The sound starts at the mark too: its turn to 880 Hz comes 1 s in.
    const auto sound = testsupport::DecodeAudio(output);
    EXPECT_NEAR(sound.size() / 2 / 44100.0, 2.0, 0.06);
    EXPECT_GT(ToneAt(sound, 440, 0.1, 0.3), 0.8 * kFullScale);
    EXPECT_GT(ToneAt(sound, 440, 0.75, 0.96), 0.8 * kFullScale);
    EXPECT_LT(ToneAt(sound, 880, 0.75, 0.96), 0.1 * kFullScale);
    EXPECT_GT(ToneAt(sound, 880, 1.04, 1.25), 0.8 * kFullScale);
    EXPECT_LT(ToneAt(sound, 440, 1.04, 1.25), 0.1 * kFullScale);
}

TEST_F(Cut, AWindowAfterThePicturesEndFailsAndWritesNothing) {
    // 2 s of picture over 4 s of sound: a cut from 3 s would hold sound only, where picture and sound were
    // asked for.
    for (const char* name : {"short_picture.mp4", "short_picture.ts"}) {
        SCOPED_TRACE(name);
        const std::string source = media.Path(name);
        testsupport::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi",
                                "-i", "aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=44100:d=4",
                                "-c:v", "mpeg4", "-c:a", "mp2", source});
        const std::string output = media.Path(std::string(name) + ".cut.mp4");
        const std::string message = MessageOf(
            [&] { ConvertMediaFile(encoder, source, output, 500'000, 3'000'000, kStreamAll, true); });
        EXPECT_EQ(message.rfind("不能进行转换!\r\nOutput file '" + output +
                                    "' would have no video: the picture of '" + source + "' ends at 2.0",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find(" s, before the chosen time window"), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(output));

        // The sound alone, asked for as such, is there.
        ConvertMediaFile(encoder, source, output, 500'000, 3'000'000, kStreamAudioOnly, true);
        const auto probed = testsupport::ProbeMedia(output);
        EXPECT_EQ(probed.count("video"), 0);
        EXPECT_EQ(probed.count("audio"), 1);
        EXPECT_NEAR(probed.duration, 0.5, 0.1);
    }
}

} // namespace
