// Pictures as users' phones store them: turned, with a display matrix saying how to stand them up, and at a
// rate that changes within the file. Outputs are judged by decoding them: their size, the colour at the top
// of the stored picture, the matrix gone, and which source frames they show, when.

#include "tests/ffmpeg/EncoderTestSupport.h"

#include <cstdlib>
#include <filesystem>

using namespace testsupport;
using namespace encodertest;
namespace fs = std::filesystem;

namespace {

class EncoderPictures : public EncoderSuite {
protected:
    static void SetUpTestSuite() {
        EncoderSuite::SetUpTestSuite();
        for (int rotate : {90, -90, 270, 180})
            MakeTurnedVideo(*s_dir / ("turned" + std::to_string(rotate) + ".mp4"), rotate, 180, 320);
        // A landscape scene, stored upright without a matrix.
        MakeTurnedVideo(*s_dir / "landscape.mp4", 0, 320, 180);
        MakeVariableRateVideo(*s_dir / "vfr.mp4");
        MakeNumberedFrames(*s_dir / "fast.mp4", 0, 30, 30);
        MakeNumberedFrames(*s_dir / "slow.mp4", 30, 30, 15);
    }
};

TEST_F(EncoderPictures, FixturesAreWhatPhonesWrite) {
    for (int rotate : {90, -90, 270, 180}) {
        const ProbedMedia media = ProbeMedia(In("turned" + std::to_string(rotate) + ".mp4"));
        ASSERT_TRUE(media.ok);
        ASSERT_NE(media.first("video"), nullptr);
        EXPECT_TRUE(media.first("video")->displayMatrix) << rotate;
        EXPECT_EQ(media.first("video")->width, rotate == 180 ? 180 : 320) << rotate;
    }
    const ProbedMedia vfr = ProbeMedia(In("vfr.mp4"), true);
    ASSERT_TRUE(vfr.ok);
    ASSERT_NE(vfr.first("video"), nullptr);
    EXPECT_EQ(vfr.first("video")->frames, 60);
    EXPECT_NEAR(vfr.first("video")->frameRate, 20.0, 0.6); // the average
    EXPECT_EQ(vfr.first("video")->realFrameRate, 30.0);    // the rate of its fastest stretch
}

struct TurnCase {
    const char* name;
    int rotate;
    const char* output;
    const char* options;
    int width;
    int height;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderTurns : public EncoderPictures, public ::testing::WithParamInterface<TurnCase> {};

// The pictures are stood up before -vf and -s apply: a size asked for is the size of the upright picture.
TEST_P(EncoderTurns, OutputIsUprightAtTheSizeAskedForWithoutAMatrix) {
    const TurnCase& c = GetParam();
    const auto output = out / c.output;
    const auto r =
        Transcode(encoder, {In("turned" + std::to_string(c.rotate) + ".mp4")}, output.string(), c.options);
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    ExpectUpright(output, c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, EncoderTurns,
    ::testing::Values(TurnCase{"QuarterClockwise", 90, "out.mp4", "-c:v mpeg4 -qscale 4", 180, 320},
                      TurnCase{"QuarterBack", -90, "out.mp4", "-c:v mpeg4 -qscale 4", 180, 320},
                      TurnCase{"ThreeQuarters", 270, "out.mp4", "-c:v mpeg4 -qscale 4", 180, 320},
                      TurnCase{"Half", 180, "out.mp4", "-c:v mpeg4 -qscale 4", 180, 320},
                      TurnCase{"SizeOfTheUprightPicture", 90, "out.mp4", "-c:v mpeg4 -s 90x160 -qscale 4", 90,
                               160},
                      TurnCase{"ThreeGpScaledAfterTurning", -90, "out.3gp",
                               "-ac 1 -ar 8000 -b:a 12.2k -vf \"scale=352:288\" -sn  -qscale 4 ", 352, 288},
                      TurnCase{"Flv", 270, "out.flv", " -qscale 4 ", 180, 320},
                      TurnCase{"Avi", 180, "out.avi", "", 180, 320}),
    [](const auto& info) { return std::string(info.param.name); });

// Each part of a join is stood up by its own matrix before it is brought to the first part's size.
TEST_F(EncoderPictures, JoinTurnsEachPartByItsOwnMatrix) {
    struct Case {
        std::vector<std::string> parts;
        int width;
        int height;
    };
    const Case cases[] = {{{"turned90.mp4", "landscape.mp4"}, 180, 320},
                          {{"landscape.mp4", "turned270.mp4"}, 320, 180}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts[0] + " + " + c.parts[1]);
        const auto output = out / "joined.mp4";
        const auto r = Transcode(encoder, {In(c.parts[0]), In(c.parts[1])}, output.string(),
                                 "-c:v mpeg4 -qscale 4", /*join=*/true);
        ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
        ExpectUpright(output, c.width, c.height, 0.4);
        ExpectUpright(output, c.width, c.height, 1.4);
    }
}

// A matrix at an angle that is no quarter turn is followed as the tool follows it: the picture is turned
// within its own frame. The tool's output of the same file is the oracle.
TEST_F(EncoderPictures, AnOddAngleIsTurnedWithinTheFrameAsTheToolTurnsIt) {
    const auto tilted = out / "tilted.mp4";
    RunFFmpeg({"-i", In("landscape.mp4"), "-c", "copy", "-metadata:s:v", "rotate=30", tilted.string()});
    const auto tool = out / "tool.mp4";
    RunFFmpeg({"-i", tilted.string(), "-c:v", "mpeg4", "-q:v", "2", tool.string()});
    const auto output = out / "out.mp4";
    const auto r = Transcode(encoder, {tilted.string()}, output.string(), "-c:v mpeg4 -qscale 2");
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    const Picture ours = DecodePicture(output, 0.2);
    const Picture theirs = DecodePicture(tool, 0.2);
    ASSERT_EQ(ours.width, 320);
    ASSERT_EQ(ours.height, 180);
    ASSERT_EQ(ours.rgb.size(), theirs.rgb.size());
    double difference = 0;
    for (size_t i = 0; i < ours.rgb.size(); ++i)
        difference += std::abs(ours.rgb[i] - theirs.rgb[i]);
    EXPECT_LT(difference / ours.rgb.size(), 2.0);
    // And it is turned: the top rows, all red in the file, now hold black corners and some blue.
    EXPECT_LT(ours.RowsColour(0, 4) >> 16 & 0xff, 200u);
}

struct RateCase {
    const char* name;
    const char* output;
    const char* options;
    int64_t frames; // pictures written: a container of constant rate repeats a picture for every slot
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderRates : public EncoderPictures, public ::testing::WithParamInterface<RateCase> {};

// The output runs at the rate of the clip's fastest stretch, so no frame is lost to the average rate.
TEST_P(EncoderRates, AVariableRateClipKeepsEveryFrameInItsPlace) {
    const RateCase& c = GetParam();
    const auto output = out / c.output;
    const auto r = Transcode(encoder, {In("vfr.mp4")}, output.string(), c.options);
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    ExpectEveryNumberedFrame(output, VariableRateTime);
    const ProbedMedia media = ProbeMedia(output, true);
    ASSERT_TRUE(media.ok);
    ASSERT_NE(media.first("video"), nullptr);
    EXPECT_EQ(media.first("video")->frames, c.frames);
    EXPECT_NEAR(media.duration, 3.0, 0.07);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, EncoderRates,
    ::testing::Values(RateCase{"Mp4", "out.mp4", "-c:v mpeg4 -qscale 4", 90},
                      RateCase{"ThreeGp", "out.3gp", "-vf \"scale=176:144\" -sn  -qscale 4 ", 90},
                      RateCase{"Flv", "out.flv", " -qscale 4 ", 60}, RateCase{"Avi", "out.avi", "", 60}),
    [](const auto& info) { return std::string(info.param.name); });

// A join runs at the fastest rate among its parts, whichever comes first.
TEST_F(EncoderPictures, JoinOfTwoRatesKeepsEveryFrameOfBoth) {
    const auto output = out / "joined.mp4";
    auto r = Transcode(encoder, {In("fast.mp4"), In("slow.mp4")}, output.string(), "-c:v mpeg4 -qscale 4",
                       /*join=*/true);
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    ExpectEveryNumberedFrame(output, VariableRateTime);

    r = Transcode(encoder, {In("slow.mp4"), In("fast.mp4")}, output.string(), "-c:v mpeg4 -qscale 4",
                  /*join=*/true);
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    // The slow part first: 30 to 59 over two seconds, then 0 to 29 in the third.
    ExpectEveryNumberedFrame(output, [](int n) { return n >= 30 ? (n - 30) / 15.0 : 2.0 + n / 30.0; });
    const ProbedMedia media = ProbeMedia(output);
    ASSERT_TRUE(media.ok);
    ASSERT_NE(media.first("video"), nullptr);
    EXPECT_EQ(media.first("video")->realFrameRate, 30.0);
}

} // namespace
