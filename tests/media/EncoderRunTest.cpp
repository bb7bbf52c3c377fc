/*
 * Tests the encoder's progress reporting and its blocking run helpers. ProgressCounterText formats
 * one event's frame, fps, size and time. EncoderProgress uses the encoder's Tag to tell an
 * operation's first event apart from later ones, and each event's TotalTime picks between text
 * lines (-1) and a bar (positive); a zero total opens no window. CloseProgress ends an operation's
 * window, after which Tag must go back to 0 for a new one. The real-run tests feed silence through
 * the wave input into FFmpeg, wait with StartAndWait, and then check the output and
 * RaiseIfRunFailed.
 */
#include "media/EncoderRun.h"
#include "media/QVProgressBar.h"
#include "media/qvProgress.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/WaveInput.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/ProgressWindows.h"
#include "tests/harness/TestSupport.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstring>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Fps is fixed at 25 and OutputSize is 1000 + frame, so events with different frame numbers give
// different counter text. A TotalTime of -1 stands for "no total".
TProgressInfo Event(int64_t totalTime, int64_t outputTime = 0, int32_t frame = 0) {
    TProgressInfo info;
    info.FrameNumber = frame;
    info.Fps = 25;
    info.OutputSize = 1000 + frame;
    info.OutputTime = outputTime;
    info.TotalTime = totalTime;
    return info;
}

class EncoderProgressTest : public ProgressWindowTest {
protected:
    TFFEncoder encoder;
};

} // namespace

TEST(EncoderRun, CounterTextCarriesSizeAndTimeAs64BitValues) {
    TProgressInfo info;
    info.FrameNumber = 12;
    info.Fps = 25;
    // Both values lie outside the 32-bit range, and the text must show them exactly. A
    // default-built event prints all zeros.
    info.OutputSize = 5'000'000'000;
    info.OutputTime = -3'000'000'000;
    EXPECT_EQ(ProgressCounterText(info), "帧数:12; 帧率:25; 大小:5000000000; 时间:-3000000000");
    EXPECT_EQ(ProgressCounterText(TProgressInfo{}), "帧数:0; 帧率:0; 大小:0; 时间:0");
}

TEST_F(EncoderProgressTest, ARunWithoutATotalShowsTwoLinesThatFollowTheCounters) {
    const TProgressInfo first = Event(-1, 40'000, 1);
    // The first event, with Tag still 0, opens the window and sets Tag to 1. Without a total,
    // Label2 carries the counters and the bar stays hidden.
    EncoderProgress(encoder, &first);
    EXPECT_EQ(encoder.Tag, 1);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Label1->text().toStdString(), "正在转换,请稍等......");
    EXPECT_EQ(window->Label2->text().toStdString(), ProgressCounterText(first));
    EXPECT_TRUE(window->Label2->isVisibleTo(window));
    EXPECT_FALSE(window->pbm->isVisibleTo(window));

    const TProgressInfo later = Event(-1, 80'000, 2);
    // A later event reuses the same window and only rewrites Label2, and Tag stays 1.
    EncoderProgress(encoder, &later);
    EXPECT_EQ(TheWindow(), window);
    EXPECT_EQ(window->Label2->text().toStdString(), ProgressCounterText(later));
    EXPECT_EQ(encoder.Tag, 1);
}

TEST_F(EncoderProgressTest, ARunWithATotalShowsABarThatFollowsTheOutputTime) {
    const TProgressInfo first = Event(10'000'000, 0, 1);
    EncoderProgress(encoder, &first);
    EXPECT_EQ(encoder.Tag, 1);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Label1->text().toStdString(), "正在转换,请稍等......");
    EXPECT_TRUE(window->pbm->isVisibleTo(window));
    EXPECT_FALSE(window->Label2->isVisibleTo(window)); // the counters are not shown
    // The bar's maximum is the event's TotalTime.
    EXPECT_EQ(window->pbm->MaxValue(), 10'000'000.0);

    const TProgressInfo later = Event(10'000'000, 2'500'000, 2);
    EncoderProgress(encoder, &later);
    // The position follows OutputTime: 2,500,000 / 10,000,000 gives "25%".
    EXPECT_EQ(window->pbm->PositionValue(), 2'500'000.0);
    EXPECT_EQ(window->pbm->MaxValue(), 10'000'000.0);
    EXPECT_EQ(window->pbm->PercentText(), "25%");

    // Each event is judged by its own total: one without a total rewrites the text lines.
    const TProgressInfo noTotal = Event(-1, 3'000'000, 3);
    // The counters are written to Label2 while the bar keeps its last position of 2,500,000.
    EncoderProgress(encoder, &noTotal);
    EXPECT_EQ(TheWindow(), window);
    EXPECT_EQ(window->Label2->text().toStdString(), ProgressCounterText(noTotal));
    EXPECT_EQ(window->pbm->PositionValue(), 2'500'000.0);
}

TEST_F(EncoderProgressTest, ATotalOfZeroOpensNoWindowAndLaterEventsFindNone) {
    const TProgressInfo first = Event(0);
    EncoderProgress(encoder, &first);
    // The first event still marks the encoder, even though a total of 0 opens no window.
    EXPECT_EQ(encoder.Tag, 1);
    EXPECT_TRUE(ProgressWindows().isEmpty());
    const TProgressInfo later = Event(0, 1'000);
    // Later events, whether with a zero total or none, do not open a window, since opening happens
    // only on the first event.
    EncoderProgress(encoder, &later);
    const TProgressInfo text = Event(-1, 2'000);
    EncoderProgress(encoder, &text);
    EXPECT_TRUE(ProgressWindows().isEmpty());
}

TEST_F(EncoderProgressTest, ASecondRunStartingAtTagZeroOpensItsOwnWindow) {
    const TProgressInfo first = Event(-1, 0, 1);
    EncoderProgress(encoder, &first);
    CloseProgress(); // the first operation's clean-up
    ASSERT_TRUE(ProgressWindows().isEmpty());
    // After CloseProgress, putting Tag back to 0 makes the next event count as a new operation's
    // first, which opens a fresh window shaped by that event's total.
    encoder.Tag = 0;
    const TProgressInfo second = Event(5'000'000, 0, 1);
    EncoderProgress(encoder, &second);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->pbm->isVisibleTo(window));
}

// ---- real runs ----

namespace {

// A wave input that delivers `packets` packets of 16-bit stereo silence at 44.1 kHz, then ends with `end`.
struct SilentInput {
    // The lambda captures `this`, so the object must stay where it was built. In a copy, the
    // adapter would still count down the original's `packets`.
    TWaveInputAdapter adapter;
    int packets = 0;
    int32_t end = kWaveInputEof;

    SilentInput(int packetCount, int32_t endResult) : packets(packetCount), end(endResult) {
        // Each call zero-fills the requested number of bytes and reports them read until `packets`
        // runs out. From then on, every call returns `end`.
        adapter.OnReadWaveData = [this](TWaveInputAdapter&, uint8_t* buffer, PInputWaveInfo info) -> int32_t {
            if (packets <= 0)
                return end;
            --packets;
            std::memset(buffer, 0, static_cast<size_t>(info->RequestedBytes));
            return info->RequestedBytes;
        };
    }
};

// Builds one task from the wave input to output; false when the encoder refuses it.
bool BuildTask(TFFEncoder& encoder, SilentInput& input, const fs::path& output) {
    // The wave input is registered before AddTask, so that "-f waveinput" is known. Clearing the
    // tasks leaves this one as the only task, which the tests read back as index 0.
    RegisterWaveInput();
    encoder.ClearTasks();
    TInputOptions in;
    InitInputOptions(in);
    in.Options = "-f waveinput -ar 44100 -ac 2 -sample_fmt s16";
    const int task = encoder.AddTask(input.adapter.InputName(), in);
    EXPECT_GE(task, 0) << encoder.LastErrorText();
    if (task < 0)
        return false;
    TOutputOptions out;
    InitOutputOptions(out);
    out.Options = "-c:a pcm_s16le";
    const int result = encoder.SetOutput(task, output.string(), out);
    EXPECT_GE(result, 0) << encoder.LastErrorText();
    return result >= 0;
}

} // namespace

TEST(EncoderRunWithRealTask, StartAndWaitReturnsOnceTheRunHasFinished) {
    RequireFFmpeg();
    TempDir dir;
    TFFEncoder encoder;
    SilentInput input(40, kWaveInputEof);
    const fs::path output = dir / "out.wav";
    ASSERT_TRUE(BuildTask(encoder, input, output));
    encoder.Tag = 7;
    // StartAndWait returns only once the run is over, so the outcome and the output can be checked
    // straight away.
    StartAndWait(encoder);
    EXPECT_TRUE(encoder.AllFinished());
    EXPECT_EQ(encoder.TaskOutcome(0), TTaskOutcome::Succeeded) << encoder.TaskErrorText(0);
    EXPECT_NO_THROW(RaiseIfRunFailed(encoder, "转换失败!\r\n"));
    EXPECT_TRUE(fs::exists(output));
    const ProbedMedia media = ProbeMedia(output);
    ASSERT_TRUE(media.ok);
    // 40 packets of 1024 sample frames at 44.1 kHz last 40 × 1024 / 44100 ≈ 0.929 s.
    EXPECT_NEAR(media.duration, 40 * 1024 / 44100.0, 0.01);
    // The run's events went to the progress handler, which marks the encoder; Tag 7 was reset first.
    EXPECT_EQ(encoder.Tag, 1);
    // Closing the window here keeps it from leaking into the next test.
    CloseProgress();
}

TEST(EncoderRunWithRealTask, AFailedRunRaisesTheOperationsMessageAndLeavesTheOldOutputAsItWas) {
    RequireFFmpeg();
    TempDir dir;
    TFFEncoder encoder;
    // 400 packets of 1024 stereo 16-bit frames are 400 × 4096 = 1,638,400 bytes, well past the 64
    // KiB limit below.
    SilentInput input(400, kWaveInputEof); // 1.6 MB of sound
    const fs::path output = dir / "out.wav";
    WriteFile(output, "the user's own file");
    ASSERT_TRUE(BuildTask(encoder, input, output));
    {
        // Writing fails once the output passes 64 KiB (EFBIG): a run that breaks off half-way.
        FileSizeLimit limit(64 * 1024);
        // The limit holds only inside this block, so the checks after it run without it.
        StartAndWait(encoder);
    }
    CloseProgress();
    ASSERT_EQ(encoder.TaskOutcome(0), TTaskOutcome::Failed);
    try {
        RaiseIfRunFailed(encoder, "转换失败!\r\n");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The raised message is the given prefix followed directly by the task's own error text.
        EXPECT_EQ(e.Message(), "转换失败!\r\n" + encoder.TaskErrorText(0));
        EXPECT_NE(encoder.TaskErrorText(0).find("File too large"), std::string::npos)
            << encoder.TaskErrorText(0);
    }
    // The file that was there before keeps its content, and no other entry is left in the folder.
    EXPECT_EQ(ReadFile(output), "the user's own file");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.wav"});
}
