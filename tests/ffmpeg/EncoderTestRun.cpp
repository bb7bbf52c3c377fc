// The encoder's run: states and refusals, failing calls, progress events in the GUI thread, failures during a
// run, stopping, and destroying an encoder that is running.

#include "platform/core/Exception.h"
#include "tests/ffmpeg/EncoderTestSupport.h"
#include "tests/harness/OutputFaults.h"

#include <QSignalSpy>

#include <filesystem>
#include <functional>
#include <set>

using namespace testsupport;
using namespace encodertest;

namespace {

// Tests of one encoder's run, its refusals and its failures. Before any test runs, the suite's
// set-up writes av.mp4 into the suite's folder once: a short 160x120 clip with picture and sound
// that many tests read through In.
class EncoderRun : public EncoderSuite {
protected:
    static void SetUpTestSuite() {
        // The base set-up comes first, because the clip is written into the folder that s_dir
        // names.
        EncoderSuite::SetUpTestSuite();
        MakeVideo(*s_dir / "av.mp4", 2.0, 160, 120, 25, 440);
    }

    // Starts a run of an endless paced tone into out.mp3; the run lasts until stopped.
    int StartEndless(ToneInput& tone) {
        // A count of -1 keeps the tone going without end, and reads are paced 2 ms apart, so the
        // run lasts until it is stopped.
        tone.frames = -1;
        tone.pauseMs = 2;
        // Empties whatever the test added before, so the task made next is the only one; this
        // raises if a run is still going.
        encoder.ClearTasks();
        const int task = encoder.AddTask(tone.adapter.InputName(), InputOptions(tone.Options()));
        // EXPECT, not ASSERT, because the helper returns a value; on failure the test goes on with
        // the negative index and reports it.
        EXPECT_GE(task, 0) << encoder.LastErrorText();
        EXPECT_GE(encoder.SetOutput(task, (out / "out.mp3").string(), OutputOptions("-c:a libmp3lame")), 0)
            << encoder.LastErrorText();
        // Returns while the run goes on in its own thread, so callers can check Running() straight
        // after.
        encoder.StartTask(1);
        return task;
    }

    // Each call must raise "Cannot <name> while working.".
    void ExpectRefused(const std::string& when) {
        // Each entry is a call that would change the task list. ExpectRefused is used both during
        // a run and after it, and every call must raise in both cases.
        const std::pair<const char*, std::function<void()>> calls[] = {
            {"AddTask", [&] { encoder.AddTask(In("av.mp4"), InputOptions()); }},
            {"AddInput", [&] { encoder.AddInput(0, In("av.mp4"), InputOptions()); }},
            {"SetOutput", [&] { encoder.SetOutput(0, (out / "x.mp4").string(), OutputOptions("")); }},
            {"RemoveTask", [&] { encoder.RemoveTask(0); }},
            {"StartTask", [&] { encoder.StartTask(1); }},
        };
        // A call that returns instead of raising is itself the failure. The text must match
        // exactly, built from the name, for example "Cannot RemoveTask while working.".
        for (const auto& [name, call] : calls) {
            try {
                call();
                ADD_FAILURE() << name << " accepted " << when;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), std::string("Cannot ") + name + " while working.") << when;
            }
        }
    }
};

TEST_F(EncoderRun, StatesRefuseChangesWhileRunningAndAfterTheRunUntilClearTasks) {
    EXPECT_FALSE(encoder.Running());
    EXPECT_FALSE(encoder.AllFinished());
    ToneInput tone;
    const int task = StartEndless(tone);
    EXPECT_TRUE(encoder.Running());
    EXPECT_FALSE(encoder.AllFinished());
    ExpectRefused("while running");
    // ClearTasks is checked here rather than in ExpectRefused, since after the run it is the one
    // call that is accepted.
    try {
        encoder.ClearTasks();
        ADD_FAILURE() << "ClearTasks accepted while running";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot ClearTasks while working.");
    }
    EXPECT_EQ(encoder.TaskCount(), 1);

    // With true, StopTasks waits for the run, so AllFinished and Running can be checked at once,
    // without polling.
    encoder.StopTasks(true);
    EXPECT_TRUE(encoder.AllFinished());
    EXPECT_FALSE(encoder.Running());
    EXPECT_EQ(encoder.TaskOutcome(task), TTaskOutcome::Stopped);
    // Finished tasks keep the encoder refusing changes until ClearTasks.
    ExpectRefused("after the run");
    EXPECT_EQ(encoder.TaskCount(), 1); // the task stays until ClearTasks

    // ClearTasks brings back the state of a new encoder: no tasks, AllFinished false again, no
    // error text, and AddTask accepted.
    encoder.ClearTasks();
    EXPECT_EQ(encoder.TaskCount(), 0);
    EXPECT_FALSE(encoder.AllFinished());
    EXPECT_TRUE(encoder.LastErrorText().empty());
    EXPECT_GE(encoder.AddTask(In("av.mp4"), InputOptions()), 0);
}

TEST_F(EncoderRun, ClearTasksEmptiesTheLastErrorText) {
    EXPECT_LT(encoder.AddTask("/nonexistent/input.mp4", InputOptions()), 0);
    EXPECT_FALSE(encoder.LastErrorText().empty());
    encoder.ClearTasks();
    EXPECT_TRUE(encoder.LastErrorText().empty());
}

// For each bad input, AddTask fails with the given text and keeps no task. AddInput to an existing
// good task fails with the same text and leaves that one task in place.
TEST_F(EncoderRun, FailingAddTaskAndAddInputKeepNothingAndSayWhy) {
    const std::pair<std::string, std::string> inputs[] = {
        {"/nonexistent/input.mp4", "/nonexistent/input.mp4: No such file or directory"},
        {In("av.mp4") + "|-f nosuchformat", "Unknown input format: 'nosuchformat'"},
        {"999999|-f waveinput -ar 44100 -ac 2", "waveinput: no wave input named '999999'"},
        {In("av.mp4") + "|-bogus 1", "Unrecognized option 'bogus'"},
    };
    for (const auto& [entry, message] : inputs) {
        // Each entry is split at '|' into a file and its input options, and no bar means no
        // options. For example, In("av.mp4") + "|-f nosuchformat" gives the clip's path and "-f
        // nosuchformat".
        const auto bar = entry.find('|');
        const std::string file = entry.substr(0, bar);
        const std::string options = bar == std::string::npos ? "" : entry.substr(bar + 1);
        // Cleared before each attempt, so TaskCount counts only what this entry left.
        encoder.ClearTasks();
        EXPECT_LT(encoder.AddTask(file, InputOptions(options)), 0) << entry;
        EXPECT_EQ(encoder.LastErrorText(), message);
        EXPECT_EQ(encoder.TaskCount(), 0);

        encoder.ClearTasks();
        // A good task is made first, at index 0, so AddInput fails against a task that exists.
        const int task = encoder.AddTask(In("av.mp4"), InputOptions());
        ASSERT_EQ(task, 0) << encoder.LastErrorText();
        EXPECT_LT(encoder.AddInput(task, file, InputOptions(options)), 0) << entry;
        EXPECT_EQ(encoder.LastErrorText(), message);
        EXPECT_EQ(encoder.TaskCount(), 1);
    }
    // A file that is not media at all.
    WriteFile(out / "text.mp4", "just some text, not a movie\n");
    encoder.ClearTasks();
    // For a file that is no media, only the file's name is required to appear in the text.
    EXPECT_LT(encoder.AddTask((out / "text.mp4").string(), InputOptions()), 0);
    EXPECT_NE(encoder.LastErrorText().find("text.mp4"), std::string::npos) << encoder.LastErrorText();
}

TEST_F(EncoderRun, SetOutputChecksTheOptionsAgainstTheInputsAndTruncatesNothing) {
    const auto existing = out / "existing.mp4";
    WriteFile(existing, "keep me");
    // Each output is "name|options", with the name taken in the test's output folder; every entry
    // has a bar, and "frame.jpg|" gives empty options.
    const std::pair<std::string, std::string> cases[] = {
        {"out.mp4|-foo 1", "Unrecognized option 'foo'"},
        {"out.mp4|-c:v nosuchcodec", "Unknown encoder 'nosuchcodec'"},
        {"out.mp4|-c:a mpeg4", "Encoder 'mpeg4' is not an audio encoder"},
        {"out.xyz|", "Unable to find a suitable output format for '" + (out / "out.xyz").string() + "'"},
        {"out.mp4|-map 1:0", "Invalid input file index: 1"},
        {"out.mp4|-map 0:7", "Stream map '0:7' matches no streams."},
        {"out.mp4|-map 0:s", "Stream map '0:s' matches no streams."},
        {"out.mp4|-vn -an", "Output file '" + (out / "out.mp4").string() + "' would contain no stream"},
        {"out.amr|-c:a libopencore_amrnb -ar 44100 -ac 2", "Could not open encoder 'libopencore_amrnb'"},
        {"existing.mp4|-vf nosuchfilter", "Invalid video filter 'nosuchfilter'"},
        {"out.rm|-c:v mpeg4", "Codec 'mpeg4' is not supported by the container 'rm'"},
        // Numbered pictures are files the container names itself: none of them could replace the output.
        {"frame.jpg|", "The container 'image2' writes files of its own: it cannot be written to '" +
                           (out / "frame.jpg").string() + "'"},
    };
    for (const auto& [entry, message] : cases) {
        const auto bar = entry.find('|');
        const std::string file = (out / entry.substr(0, bar)).string();
        encoder.ClearTasks();
        const int task = encoder.AddTask(In("av.mp4"), InputOptions());
        ASSERT_EQ(task, 0) << encoder.LastErrorText();
        EXPECT_LT(encoder.SetOutput(task, file, OutputOptions(entry.substr(bar + 1))), 0) << entry;
        // Only the start of the error text is compared, so the encoder may add detail after it.
        EXPECT_EQ(encoder.LastErrorText().substr(0, message.size()), message) << encoder.LastErrorText();
    }
    // None of the refused outputs touched the existing file or created out.mp4: SetOutput checks
    // without opening the output for writing.
    EXPECT_EQ(ReadFile(existing), "keep me");
    EXPECT_FALSE(std::filesystem::exists(out / "out.mp4"));

    // An output that is one of the inputs, or in a folder that does not exist.
    encoder.ClearTasks();
    ASSERT_EQ(encoder.AddTask(In("av.mp4"), InputOptions()), 0);
    // The output named is the task's own input; both this and the missing folder are checked by a
    // phrase within the text.
    EXPECT_LT(encoder.SetOutput(0, In("av.mp4"), OutputOptions("")), 0);
    EXPECT_NE(encoder.LastErrorText().find("is also an input"), std::string::npos) << encoder.LastErrorText();
    EXPECT_LT(encoder.SetOutput(0, (out / "missing" / "out.mp4").string(), OutputOptions("")), 0);
    EXPECT_NE(encoder.LastErrorText().find("the folder does not exist"), std::string::npos);
    // A name that no file can have, and one that leads to a device: neither can take a new file.
    const std::string tooLong = (out / (std::string(300, 'a') + ".mp4")).string();
    EXPECT_LT(encoder.SetOutput(0, tooLong, OutputOptions("")), 0);
    EXPECT_EQ(encoder.LastErrorText(), "Could not open output file '" + tooLong + "': File name too long");
    // The link leads to a device. The refusal must leave the link itself in place, as checked
    // below.
    std::filesystem::create_symlink("/dev/full", out / "device.mp3");
    const std::string device = (out / "device.mp3").string();
    EXPECT_LT(encoder.SetOutput(0, device, OutputOptions("")), 0);
    EXPECT_EQ(encoder.LastErrorText(),
              "Could not open output file '" + device + "': it is not a regular file");
    EXPECT_TRUE(std::filesystem::is_symlink(device));

    // A valid output only creates the file when the run starts.
    EXPECT_EQ(encoder.SetOutput(0, existing.string(), OutputOptions("-c:v mpeg4 -c:a libmp3lame")), 0);
    EXPECT_EQ(ReadFile(existing), "keep me");
}

// One progress report as the test saw it: a copy of the report, whether the handler ran on the
// application's main thread, AllFinished at that moment, and the ms since the clock started.
struct Event {
    TProgressInfo info;
    bool guiThread = false;
    bool allFinished = false;
    qint64 atMs = 0;
};

TEST_F(EncoderRun, ProgressEventsComeInTheGuiThreadAtTheIntervalAndOnceAtTheEnd) {
    ToneInput tone(-1);
    tone.frames = 44100 * 8; // 8 s of sound, read at a pace that makes the run last about 1.7 s
    tone.pauseMs = 5;
    std::vector<Event> events;
    QElapsedTimer clock;
    encoder.OnProgress = [&](TFFEncoder& sender, PProgressInfo info) {
        EXPECT_EQ(&sender, &encoder);
        // Marks whether the handler runs on the thread of the Qt application object, which is the
        // GUI thread.
        events.push_back({*info, QThread::currentThread() == QCoreApplication::instance()->thread(),
                          encoder.AllFinished(), clock.elapsed()});
    };
    QSignalSpy finished(&encoder, &TFFEncoder::Finished);
    clock.start();
    const auto r = Transcode(encoder, {tone.adapter.InputName()}, (out / "out.mp3").string(),
                             "-c:a libmp3lame", false, {tone.Options()});
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    EXPECT_FALSE(tone.onGuiThread);
    EXPECT_FALSE(tone.wrongRequest);
    // Waits up to 5 s, and only if the signal has not yet been counted.
    if (finished.count() == 0) // emitted right after AllFinished is set
        finished.wait(5000);
    EXPECT_EQ(finished.count(), 1);

    // At least three reports: the first, one in between and the final one, so the gap check below
    // has a middle report to test.
    ASSERT_GE(events.size(), 3u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_TRUE(events[i].guiThread);
        EXPECT_FALSE(events[i].allFinished);
        EXPECT_EQ(events[i].info.TaskIndex, 0);
        EXPECT_EQ(events[i].info.TotalTime, -1); // a wave input has no total
        // Periodic reports are numbered 0, 1, 2 and so on, and the last one is -1; four events
        // would carry 0, 1, 2 and -1.
        EXPECT_EQ(events[i].info.ReportIndex, i + 1 == events.size() ? -1 : static_cast<int>(i));
        // Gaps are checked only between periodic reports: the final report comes when the run
        // ends, however soon after the last one.
        if (i > 0 && i + 1 < events.size()) {
            EXPECT_GE(events[i].atMs - events[i - 1].atMs, 400);
            EXPECT_GE(events[i].info.OutputTime, events[i - 1].info.OutputTime);
        }
    }
    EXPECT_GE(events.front().atMs, 400);
    const TProgressInfo& last = events.back().info;
    // OutputTime is in microseconds, so 8 s of tone gives about 8,000,000.
    EXPECT_NEAR(last.OutputTime / 1e6, 8.0, 0.1);
    // The final report's size is that of the finished file on disk.
    EXPECT_EQ(last.OutputSize, static_cast<int64_t>(std::filesystem::file_size(out / "out.mp3")));
    EXPECT_GT(last.BitRate, 32);
    // A run with sound only counts no pictures.
    EXPECT_EQ(last.FrameNumber, 0);
}

TEST_F(EncoderRun, AFileRunReportsItsTotalFramesAndQuality) {
    std::vector<TProgressInfo> events;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo info) { events.push_back(*info); };
    // A 1 s window starting at 0.5 s of the 2 s clip: TotalTime is 1,000,000 µs, 25 pictures at 25
    // fps, and Quality follows -qscale 4.
    const auto r = Transcode(encoder, {In("av.mp4")}, (out / "out.mp4").string(),
                             "-c:a libmp3lame -c:v mpeg4 -ss 0.5 -t 1 -qscale 4 ");
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    ASSERT_FALSE(events.empty());
    const TProgressInfo& last = events.back();
    EXPECT_EQ(last.ReportIndex, -1);
    EXPECT_EQ(last.TotalTime, 1000000);
    EXPECT_EQ(last.FrameNumber, 25);
    EXPECT_NEAR(last.Quality, 4, 0.01);
    EXPECT_NEAR(last.OutputTime / 1e6, 1.0, 0.05);
}

TEST_F(EncoderRun, ASmallProgressIntervalIsRaisedTo100Ms) {
    ToneInput tone(44100 * 10);
    tone.pauseMs = 3; // about 0.3 s
    std::vector<qint64> times;
    QElapsedTimer clock;
    // 10 ms is asked for; the gaps must still be at least 90 ms, which leaves room for timer slack
    // around 100 ms.
    encoder.ProgressInterval = 10;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo info) {
        // The final report, index -1, is left out, as it comes when the run ends rather than on
        // the interval.
        if (info->ReportIndex >= 0)
            times.push_back(clock.elapsed());
    };
    clock.start();
    const auto r = Transcode(encoder, {tone.adapter.InputName()}, (out / "out.wav").string(), "", false,
                             {tone.Options()});
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    ASSERT_FALSE(times.empty());
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 90);
}

TEST_F(EncoderRun, TheWorkerWaitsWhileTheHandlerRuns) {
    ToneInput tone(44100 * 20);
    tone.pauseMs = 2;
    int checked = 0;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo info) {
        // Only report 0 sleeps, so the check runs once and checked must end at 1.
        if (info->ReportIndex != 0)
            return;
        const int before = tone.reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // No read happened during the 150 ms, so the worker stays blocked until the handler
        // returns.
        EXPECT_EQ(tone.reads, before);
        ++checked;
    };
    const auto r = Transcode(encoder, {tone.adapter.InputName()}, (out / "out.wav").string(), "", false,
                             {tone.Options()});
    ASSERT_EQ(r.outcome, TTaskOutcome::Succeeded) << r.error;
    EXPECT_EQ(checked, 1);
}

TEST_F(EncoderRun, ATruncatedInputIsRefusedWhenAddedAndFailsARunItWasCutBefore) {
    // Index at the front: the file opens, but its index places packets beyond its end.
    const auto whole = out / "whole.mp4";
    // +faststart moves the index to the front, so a cut file still opens while its index points
    // past its end.
    RunFFmpeg({"-i", In("av.mp4"), "-c", "copy", "-movflags", "+faststart", whole.string()});
    const std::string bytes = ReadFile(whole);
    const auto cut = out / "cut.mp4";
    // Keeps 60% of the bytes.
    WriteFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
    auto r = Transcode(encoder, {cut.string()}, (out / "out.mp4").string(), "-c:v mpeg4 -c:a libmp3lame");
    // A task index of -1 means AddTask itself refused the file, so no run began.
    EXPECT_EQ(r.taskIndex, -1);
    EXPECT_EQ(r.error, cut.string() + ": the file is truncated");

    // Cut after the task was made: the run fails, and says why.
    encoder.ClearTasks();
    // The whole file is written back so AddTask accepts it, and it is cut again only after
    // SetOutput, so the failure comes during the run.
    WriteFile(cut, bytes);
    ASSERT_GE(encoder.AddTask(cut.string(), InputOptions("")), 0) << encoder.LastErrorText();
    ASSERT_GE(encoder.SetOutput(0, (out / "out.mp4").string(), OutputOptions("-c:v mpeg4 -c:a libmp3lame")),
              0)
        << encoder.LastErrorText();
    WriteFile(cut, bytes.substr(0, bytes.size() * 6 / 10));
    encoder.StartTask(1);
    EXPECT_TRUE(WaitFinished(encoder));
    EXPECT_EQ(encoder.TaskOutcome(0), TTaskOutcome::Failed);
    EXPECT_EQ(encoder.TaskErrorText(0), cut.string() + ": the file is truncated");
}

TEST_F(EncoderRun, AWriteErrorFailsTheRunAndTheOldOutputStaysAsItWas) {
    const auto output = out / "full.mp4";
    WriteFile(output, "the user's old file");
    // Declared outside the block so the result outlives the fault, which is undone when its block
    // ends.
    RunResult r;
    {
        // The disk fills up after 40 KiB, half-way through the file.
        FailingOutputWrite full(1, 40 * 1024);
        r = Transcode(encoder, {In("av.mp4")}, output.string(), "-c:v mpeg4 -c:a libmp3lame");
        EXPECT_GT(FailingOutputWrite::FailedWrites(), 0);
    }
    EXPECT_EQ(r.outcome, TTaskOutcome::Failed);
    EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
    EXPECT_EQ(ReadFile(output), "the user's old file");
    // Besides the old file, the folder holds nothing: whatever the failed run wrote is gone.
    EXPECT_EQ(FolderEntries(out.path()), std::set<std::string>{"full.mp4"});
}

TEST_F(EncoderRun, ARunWhoseOutputFolderIsRemovedMeanwhileFails) {
    const auto folder = out / "gone";
    std::filesystem::create_directory(folder);
    const std::string output = (folder / "out.mp3").string();
    ToneInput tone(44100 * 8);
    tone.pauseMs = 2; // about 0.7 s
    bool removed = false;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo info) {
        // The folder is removed at the first periodic report, and removed is set only if
        // remove_all actually deleted something.
        if (!removed && info->ReportIndex >= 0)
            removed = std::filesystem::remove_all(folder) > 0;
    };
    const auto r =
        Transcode(encoder, {tone.adapter.InputName()}, output, "-c:a libmp3lame", false, {tone.Options()});
    // Without this, a run that ended before any report could pass for a failure of another kind.
    ASSERT_TRUE(removed);
    EXPECT_EQ(r.outcome, TTaskOutcome::Failed);
    EXPECT_EQ(r.error, "Could not put output file '" + output +
                           "' in place: its folder was removed or moved while the file was written");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(EncoderRun, ASoundClaimingAnImpossibleSampleRateFailsTheRunAtOnce) {
    const auto wav = out / "claims520MHz.wav";
    MakeToneClaimingRate(wav, 520101696);
    const auto output = out / "out.mp3";
    // The file's header claims an impossible rate, and the run must fail on it with a text that
    // names the rate.
    const auto r = Transcode(encoder, {wav.string()}, output.string(), "-c:a libmp3lame -ar 44100");
    EXPECT_EQ(r.outcome, TTaskOutcome::Failed);
    EXPECT_EQ(r.error, "The sound's sample rate of 520101696 Hz is out of range");
}

TEST_F(EncoderRun, AnExceptionOfTheWaveHandlerFailsTheRunWithItsText) {
    ToneInput tone;
    // The adapter's read handler raises, and the run must fail with that exception's own message.
    tone.adapter.OnReadWaveData = [](TWaveInputAdapter&, uint8_t*, PInputWaveInfo) -> int32_t {
        throw Exception("mixer broke");
    };
    const auto r = Transcode(encoder, {tone.adapter.InputName()}, (out / "out.wav").string(), "", false,
                             {tone.Options()});
    EXPECT_EQ(r.outcome, TTaskOutcome::Failed);
    EXPECT_EQ(r.error, "mixer broke");
}

TEST_F(EncoderRun, StopTasksStopsARunAndWaits) {
    ToneInput tone;
    bool stopped = false;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo) {
        // Only the first report stops the run; StopTasks is called while the worker waits on this
        // handler and must not deadlock.
        if (!stopped) {
            stopped = true;
            encoder.StopTasks(true); // from the handler, while the worker waits for it
            EXPECT_TRUE(encoder.AllFinished());
        }
    };
    // Written before the run, so the check below shows that a stopped run leaves the old file in
    // place.
    WriteFile(out / "out.mp3", "the user's old file");
    const int task = StartEndless(tone);
    EXPECT_TRUE(WaitFinished(encoder, 20000));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(encoder.TaskOutcome(task), TTaskOutcome::Stopped);
    EXPECT_FALSE(encoder.Running());
    // What a stopped run wrote is dropped: the name keeps the file it had.
    EXPECT_EQ(ReadFile(out / "out.mp3"), "the user's old file");
    EXPECT_EQ(FolderEntries(out.path()), std::set<std::string>{"out.mp3"});
}

TEST_F(EncoderRun, StopTasksWithAnEventPendingDoesNotDeadlockAndDropsTheEvent) {
    ToneInput tone;
    int handled = 0;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo) { ++handled; };
    StartEndless(tone);
    // No events are processed: the worker is left waiting for its first report.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    encoder.StopTasks(true);
    EXPECT_TRUE(encoder.AllFinished());
    // Pumping afterwards must not deliver the dropped report.
    PumpEvents(50);
    EXPECT_EQ(handled, 0);
}

TEST_F(EncoderRun, StopTasksWithoutWaitingEndsTheRunSoon) {
    ToneInput tone;
    const int task = StartEndless(tone);
    // Lets the run get under way first, so the stop comes during it; with false, StopTasks returns
    // without waiting for the end.
    PumpEvents(100);
    encoder.StopTasks(false);
    EXPECT_TRUE(WaitFinished(encoder, 20000));
    EXPECT_EQ(encoder.TaskOutcome(task), TTaskOutcome::Stopped);
}

TEST_F(EncoderRun, StopTasksWhenIdleCancelsTasksNotYetStarted) {
    const int task = encoder.AddTask(In("av.mp4"), InputOptions());
    ASSERT_EQ(task, 0);
    ASSERT_EQ(encoder.SetOutput(task, (out / "out.mp4").string(), OutputOptions("")), 0);
    // Stopping while idle marks the tasks not yet started; the later StartTask ends them as
    // Stopped, and no output is created.
    encoder.StopTasks(true);
    encoder.StartTask(1);
    ASSERT_TRUE(WaitFinished(encoder));
    EXPECT_EQ(encoder.TaskOutcome(task), TTaskOutcome::Stopped);
    EXPECT_FALSE(std::filesystem::exists(out / "out.mp4"));
}

TEST_F(EncoderRun, DestroyingARunningEncoderStopsAndWaits) {
    ToneInput tone;
    tone.frames = -1;
    tone.pauseMs = 2;
    auto running = std::make_unique<TFFEncoder>();
    int handled = 0;
    running->OnProgress = [&](TFFEncoder&, PProgressInfo) { ++handled; };
    ASSERT_EQ(running->AddTask(tone.adapter.InputName(), InputOptions(tone.Options())), 0);
    ASSERT_EQ(running->SetOutput(0, (out / "out.mp3").string(), OutputOptions("")), 0);
    running->StartTask(1);
    PumpEvents(600);
    // Reads before and after the reset are compared: destroying the encoder stops the run and
    // waits for it, so no reads come later.
    const int readsBefore = tone.reads;
    running.reset();
    const int readsAfter = tone.reads;
    PumpEvents(50);
    EXPECT_EQ(tone.reads, readsAfter); // nothing reads the adapter once the encoder is gone
    // Reads may still have happened between the first count and the reset.
    EXPECT_GE(readsAfter, readsBefore);
}

TEST_F(EncoderRun, SeveralTasksRunOneAfterAnother) {
    ASSERT_EQ(encoder.AddTask(In("av.mp4"), InputOptions()), 0);
    ASSERT_EQ(encoder.SetOutput(0, (out / "a.mp3").string(), OutputOptions("-vn")), 0);
    ASSERT_EQ(encoder.AddTask(In("av.mp4"), InputOptions()), 1);
    // SetOutput returns the task's index, here 1.
    ASSERT_EQ(encoder.SetOutput(1, (out / "b.mp4").string(), OutputOptions("-an -c:v mpeg4")), 1);
    ASSERT_EQ(encoder.AddTask(In("av.mp4"), InputOptions()), 2); // no output: this one fails
    EXPECT_EQ(encoder.TaskCount(), 3);
    std::vector<int> finalReports;
    encoder.OnProgress = [&](TFFEncoder&, PProgressInfo info) {
        if (info->ReportIndex == -1)
            finalReports.push_back(info->TaskIndex);
    };
    encoder.StartTask(1);
    ASSERT_TRUE(WaitFinished(encoder));
    EXPECT_EQ(encoder.TaskOutcome(0), TTaskOutcome::Succeeded);
    EXPECT_EQ(encoder.TaskOutcome(1), TTaskOutcome::Succeeded);
    EXPECT_EQ(encoder.TaskOutcome(2), TTaskOutcome::Failed);
    // Each task gets its one final report, in order, and so does the task that failed.
    EXPECT_EQ(finalReports, (std::vector<int>{0, 1, 2}));
    // -vn leaves a.mp3 with sound alone, and -an leaves b.mp4 with picture alone.
    EXPECT_EQ(ProbeMedia(out / "a.mp3").count("audio"), 1);
    EXPECT_EQ(ProbeMedia(out / "b.mp4").count("video"), 1);
}

} // namespace
