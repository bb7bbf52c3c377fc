// The output's frame rate: learnt from the pictures' own time stamps, so that a clip whose rate changes keeps
// every picture whatever its container claims (a Matroska or WebM header claims the average rate, an MP4's
// rate is guessed from its first pictures), while a constant-rate file keeps the rate it has. Outputs are
// judged by decoding them: which distinct pictures they show, and when.

#include "platform/ffmpeg/FrameRate.h"
#include "tests/ffmpeg/EncoderTestSupport.h"

#include <cmath>
#include <filesystem>
#include <functional>

using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

// Times of pictures at a constant rate, as a container stores them: rounded to its time base.
std::vector<int64_t> Times(double fps, double fromSeconds, double seconds, int64_t unitUs = 1000,
                           std::vector<int64_t> times = {}) {
    const int64_t count = std::llround(seconds * fps);
    for (int64_t n = 0; n < count; ++n) {
        const double us = (fromSeconds + n / fps) * 1e6;
        times.push_back(std::llround(us / unitUs) * unitUs);
    }
    return times;
}

double RateOf(AVRational rate) {
    return static_cast<double>(rate.num) / rate.den;
}

// The choice itself, on time stamps as files hold them.
TEST(FrameRateChoice, TheRateKeepsEveryPictureWithoutFollowingStrayTimeStamps) {
    struct Case {
        const char* name;
        AVRational reported;
        std::vector<int64_t> times;
        double expected;
    };
    const AVRational average{2700, 119};
    std::vector<int64_t> stray = Times(25, 0, 10);
    stray.push_back(stray[100] + 1000); // one picture 1 ms after another
    std::vector<int64_t> jittered = Times(30, 0, 10);
    jittered[50] -= 20000; // one time stamp 20 ms early
    const Case cases[] = {
        {"Matroska30Then15", average, Times(15, 4, 4, 1000, Times(30, 0, 4)), 30},
        {"SlowThenFastMp4", {15, 1}, Times(30, 2, 2, 1, Times(15, 0, 2, 1)), 30},
        {"ConstantNtscKept", {30000, 1001}, Times(30000.0 / 1001, 0, 600), 30000.0 / 1001},
        {"Constant25Kept", {25, 1}, Times(25, 0, 600), 25},
        // Ten minutes at 30 fps claimed as their average with a slower stretch: 29.97 would lose a picture
        // every 33 s.
        {"LongClipDoesNotDrift", {20, 1}, Times(15, 600, 60, 1000, Times(30, 0, 600)), 30},
        {"NtscBurstIsNtsc", average, Times(15000.0 / 1001, 10.01, 10, 1000, Times(30000.0 / 1001, 0, 10)),
         30000.0 / 1001},
        {"StrayPairKeepsTheRate", {25, 1}, stray, 25},
        {"OneEarlyStampKeepsTheRate", {30, 1}, jittered, 30},
        {"UnknownRate", {0, 1}, Times(25, 0, 4), 25},
        {"SixtyBurst", average, Times(30, 2, 2, 1000, Times(60, 0, 2)), 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> times = c.times;
        std::sort(times.begin(), times.end());
        EXPECT_NEAR(RateOf(encoder::RateKeepingEveryPicture(c.reported, times)), c.expected, 1e-9);
    }
}

class EncoderFrameRates : public EncoderSuite {
protected:
    // A fixture of the suite's folder, made on first use.
    static std::string Fixture(const std::string& name, const std::function<void(const fs::path&)>& make) {
        const fs::path path = *s_dir / name;
        if (!fs::exists(path))
            make(path);
        return path.string();
    }
    static std::string Clip(const std::string& ext) {
        return Fixture("vfr" + ext, [](const fs::path& p) { MakeVariableRateClip(p); });
    }
};

TEST_F(EncoderFrameRates, FixturesClaimTheAverageRate) {
    for (const char* ext : {".mkv", ".webm"}) {
        const ProbedMedia media = ProbeMedia(Clip(ext), true);
        ASSERT_TRUE(media.ok) << ext;
        ASSERT_NE(media.first("video"), nullptr) << ext;
        EXPECT_EQ(media.first("video")->frames, 180) << ext;
        EXPECT_NEAR(media.first("video")->realFrameRate, 22.7, 0.1) << ext;
        EXPECT_EQ(DistinctPictureTimes(Clip(ext)).size(), 180u) << ext;
    }
}

struct ContainerCase {
    const char* name;
    const char* source;
    const char* output;
};

void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderVariableRates : public EncoderFrameRates, public ::testing::WithParamInterface<ContainerCase> {};

// Every picture of the clip is in the output, where the clip shows it, to the end of its 8 s.
TEST_P(EncoderVariableRates, EveryPictureOfTheClipIsKept) {
    const ContainerCase& c = GetParam();
    const std::string source = Clip(c.source);
    const auto output = out / c.output;
    const auto r = Transcode(encoder, {source}, output.string(), "");
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    ExpectSameDistinctPictures(output, source);
    const ProbedMedia media = ProbeMedia(output);
    ASSERT_TRUE(media.ok);
    EXPECT_NEAR(media.duration, 8.0, 0.1);
    ASSERT_NE(media.first("video"), nullptr);
    EXPECT_EQ(media.first("video")->realFrameRate, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, EncoderVariableRates,
                         ::testing::Values(ContainerCase{"MatroskaToMp4", ".mkv", "out.mp4"},
                                           ContainerCase{"MatroskaToFlv", ".mkv", "out.flv"},
                                           ContainerCase{"MatroskaToAvi", ".mkv", "out.avi"},
                                           ContainerCase{"WebmToMp4", ".webm", "out.mp4"},
                                           ContainerCase{"WebmToFlv", ".webm", "out.flv"},
                                           ContainerCase{"WebmToAvi", ".webm", "out.avi"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An MP4 that starts slow for long enough that its rate is guessed from the slow start alone.
TEST_F(EncoderFrameRates, AClipThatGetsFasterKeepsEveryPicture) {
    const std::string clip =
        Fixture("slow_fast.mp4", [](const fs::path& p) { MakeVariableRateClip(p, 15, 10, 30, 2); });
    const ProbedMedia source = ProbeMedia(clip);
    ASSERT_TRUE(source.ok);
    ASSERT_NE(source.first("video"), nullptr);
    ASSERT_EQ(source.first("video")->realFrameRate, 15.0) << "the fixture's rate is no longer guessed slow";
    for (const char* name : {"out.mp4", "out.flv", "out.mkv"}) {
        SCOPED_TRACE(name);
        const auto output = out / name;
        const auto r = Transcode(encoder, {clip}, output.string(), "-qscale 4");
        ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
        ExpectSameDistinctPictures(output, clip);
    }
}

// A file of one rate keeps it, and has as many frames as before, in a container that claims its rate.
TEST_F(EncoderFrameRates, AConstantRateKeepsItsRateAndFrames) {
    struct Case {
        const char* rate;
        double fps;
        int frames;
    };
    for (const Case& c : {Case{"30000/1001", 30000.0 / 1001, 120}, Case{"25", 25.0, 100}}) {
        SCOPED_TRACE(c.rate);
        const auto clip = out / "constant.mkv";
        RunFFmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=160x120:duration=4:rate=") + c.rate,
                   "-c:v", "libx264", "-preset", "ultrafast", clip.string()});
        for (const char* name : {"out.mp4", "out.avi"}) {
            const auto output = out / name;
            const auto r = Transcode(encoder, {clip.string()}, output.string(), "-qscale 4");
            ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
            const ProbedMedia media = ProbeMedia(output, true);
            ASSERT_TRUE(media.ok);
            ASSERT_NE(media.first("video"), nullptr);
            EXPECT_NEAR(media.first("video")->realFrameRate, c.fps, 1e-6) << name;
            EXPECT_EQ(media.first("video")->frames, c.frames) << name;
        }
    }
}

// A join runs at the rate its fastest part needs, learnt from each part's pictures: every picture of both.
TEST_F(EncoderFrameRates, AJoinKeepsEveryPictureOfEachPart) {
    const std::string clip = Clip(".mkv");
    const std::string steady = Fixture("steady.mkv", [](const fs::path& p) {
        RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                   "sine=f=880:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2",
                   p.string()});
    });
    for (const auto& parts :
         {std::vector<std::string>{steady, clip}, std::vector<std::string>{clip, steady}}) {
        const auto output = out / "joined.mp4";
        const auto r = Transcode(encoder, parts, output.string(), "-c:v mpeg4 -qscale 4", /*join=*/true);
        ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
        EXPECT_EQ(DistinctPictureTimes(output).size(), 180u + 50u) << parts[0];
        const ProbedMedia media = ProbeMedia(output);
        ASSERT_TRUE(media.ok);
        EXPECT_NEAR(media.duration, 10.0, 0.15) << parts[0];
    }
}

} // namespace
