// The run's threads: a task read, filtered and encoded on threads of their own writes the same file, byte for
// byte, as the same task run on one thread; a stop that comes while the queues between the threads are full,
// or before anything has been queued, ends the run and writes nothing.

#include "tests/ffmpeg/EncoderTestSupport.h"

#include "platform/ffmpeg/Transcoder.h"

#include <exception>
#include <fstream>
#include <set>
#include <thread>

using namespace testsupport;
using namespace encodertest;

namespace {

class EncoderPipeline : public EncoderSuite {
protected:
    static void SetUpTestSuite() {
        EncoderSuite::SetUpTestSuite();
        // As a phone films: H.264 at 30 fps with AAC sound at 48 kHz.
        RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=3", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264", "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-shortest", (*s_dir / "phone.mp4").string()});
        MakeVideo(*s_dir / "av.mp4", 2.0, 320, 240, 25, 440);
        MakeVideo(*s_dir / "v.mp4", 1.0, 160, 120, 25); // another size, and no sound
        MakeTone(*s_dir / "music.mp3", 1000, 1.5);
        MakeVideo(*s_dir / "long.mp4", 20.0, 320, 240, 25, 440);
    }

    // Runs the task the way a run does, on a thread of its own; returns the output's bytes.
    std::string RunTask(const std::vector<std::string>& inputs, const std::string& name,
                        const std::string& options, bool join, bool pipelined) {
        encoder::TaskPlan plan;
        for (const std::string& input : inputs)
            plan.inputs.push_back(encoder::ProbeInput(In(input), encoder::ParseInputOptions("")));
        plan.outputFile = (out / name).string();
        plan.settings = encoder::ParseOutputOptions(options);
        plan.join = join;
        plan.pipelined = pipelined;
        std::exception_ptr failure;
        std::thread run([&] {
            try {
                encoder::Transcoder transcoder(plan, nullptr);
                transcoder.Run([] {});
            } catch (...) {
                failure = std::current_exception();
            }
        });
        run.join();
        if (failure)
            std::rethrow_exception(failure);
        return ReadFile(out / name);
    }
};

// The names of this process's threads.
std::set<std::string> ThreadNames() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name))
            names.insert(name);
    }
    return names;
}

struct PipelineCase {
    const char* name;
    std::vector<std::string> inputs;
    const char* extension;
    const char* options;
    bool join;
    const char* videoCodec; // "" = no picture
};

void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << c.name;
}

class EncoderPipelineOutputs : public EncoderPipeline, public ::testing::WithParamInterface<PipelineCase> {};

} // namespace

TEST_P(EncoderPipelineOutputs, AreTheBytesOfTheOneThreadRun) {
    const PipelineCase& c = GetParam();
    const std::string ext = c.extension;
    const std::string oneThread = RunTask(c.inputs, "one" + ext, c.options, c.join, false);
    const std::string pipelined = RunTask(c.inputs, "piped" + ext, c.options, c.join, true);
    ASSERT_GT(oneThread.size(), 1000u);
    EXPECT_EQ(pipelined.size(), oneThread.size());
    EXPECT_TRUE(pipelined == oneThread) << "the outputs differ";
    const auto media = ProbeMedia(out / ("piped" + ext));
    ASSERT_TRUE(media.ok);
    if (*c.videoCodec) {
        ASSERT_NE(media.first("video"), nullptr);
        EXPECT_EQ(media.first("video")->codec, c.videoCodec);
    } else {
        EXPECT_EQ(media.first("video"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, EncoderPipelineOutputs,
    ::testing::Values(
        PipelineCase{"PhoneVideoWithItsSound", {"phone.mp4"}, ".mp4", "-c:v mpeg4 -c:a aac", false, "mpeg4"},
        PipelineCase{"PictureOfOneFileMusicOfAnother",
                     {"v.mp4", "music.mp3"},
                     ".mp4",
                     "-c:v mpeg4 -qscale 4 -c:a libmp3lame -b:a 128k",
                     false,
                     "mpeg4"},
        PipelineCase{"JoinOfTwoSizesWithAndWithoutSound",
                     {"av.mp4", "v.mp4", "phone.mp4"},
                     ".mp4",
                     "-c:v mpeg4 -qscale 4 -c:a libmp3lame",
                     true,
                     "mpeg4"},
        PipelineCase{"WindowAfterASeekResizedIntoFlashVideo",
                     {"phone.mp4"},
                     ".flv",
                     "-ss 1.5 -t 1 -s 176x144",
                     false,
                     "flv1"},
        PipelineCase{"PictureOnly", {"phone.mp4"}, ".avi", "-an", false, "mpeg4"},
        PipelineCase{"SoundOnly", {"phone.mp4"}, ".mp3", "-vn", false, ""}),
    [](const ::testing::TestParamInfo<PipelineCase>& info) { return std::string(info.param.name); });

TEST_F(EncoderPipeline, AStopWhileTheQueuesAreFullEndsTheRunAndWritesNothing) {
    encoder::TaskPlan plan;
    plan.inputs.push_back(encoder::ProbeInput(In("long.mp4"), encoder::ParseInputOptions("")));
    plan.outputFile = (out / "out.mp4").string();
    plan.settings = encoder::ParseOutputOptions("-c:v mpeg4 -an");
    WriteFile(plan.outputFile, "the user's old file");
    std::atomic<bool> stop{false};
    int64_t held = -1;
    int64_t written = -1;
    bool stopped = false;
    std::exception_ptr failure;
    std::thread run([&] {
        try {
            encoder::Transcoder transcoder(plan, &stop);
            try {
                // Some way into the run its thread is held, as by a progress report: the reader fills its
                // queue meanwhile, and the encoders empty theirs. Then comes the stop.
                transcoder.Run([&] {
                    if (held < 0 && transcoder.Progress().frames >= 50) {
                        held = transcoder.Progress().frames;
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                        stop = true;
                    }
                });
            } catch (const encoder::StopRequested&) {
                stopped = true;
            }
            written = transcoder.Progress().frames;
        } catch (...) {
            failure = std::current_exception();
        }
    });
    run.join();
    ASSERT_FALSE(failure);
    ASSERT_TRUE(stopped);
    ASSERT_GE(held, 50);
    // Beyond the pictures written by the hold, only those already handed to the encoder (one queued, one in
    // hand) are written: none of those read ahead.
    EXPECT_LE(written, held + 2);
    // And what was written is dropped: the name keeps the file it had.
    EXPECT_EQ(ReadFile(plan.outputFile), "the user's old file");
    EXPECT_EQ(FolderEntries(out.path()), std::set<std::string>{"out.mp4"});
}

TEST_F(EncoderPipeline, AStopBeforeAnythingIsQueuedEndsTheRun) {
    ASSERT_EQ(encoder.AddTask(In("long.mp4"), InputOptions()), 0);
    ASSERT_EQ(encoder.SetOutput(0, (out / "out.mp4").string(), OutputOptions("-c:v mpeg4")), 0);
    encoder.StartTask(1);
    encoder.StopTasks(true);
    EXPECT_TRUE(encoder.AllFinished());
    EXPECT_EQ(encoder.TaskOutcome(0), TTaskOutcome::Stopped);
}

TEST_F(EncoderPipeline, TheRunsThreadsHaveNamesAndTheCallerKeepsItsOwn) {
    const auto mainThreadName = [] {
        std::ifstream comm("/proc/self/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    };
    const std::string ownName = mainThreadName();
    std::set<std::string> during;
    encoder.ProgressInterval = 100;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo info) {
        if (during.empty() && info->ReportIndex >= 0)
            during = ThreadNames();
    };
    const auto r =
        Transcode(encoder, {In("long.mp4")}, (out / "out.mp4").string(), "-c:v mpeg4 -c:a libmp3lame");
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    for (const char* name : {"tunelay-run", "tunelay-read", "tunelay-video", "tunelay-audio"})
        EXPECT_EQ(during.count(name), 1u) << name;
    encoder.ClearTasks(); // waits for the run's thread
    for (const std::string& name : ThreadNames())
        EXPECT_EQ(name.rfind("tunelay-", 0), std::string::npos) << name << " is still there";
    EXPECT_EQ(mainThreadName(), ownName); // it named the codecs' threads while it opened them
}
