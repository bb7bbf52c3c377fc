/*
 * Implements TFFEncoder: tasks are built and their inputs probed in the caller's thread while
 * idle, then StartTask hands the whole list to one EncoderThread, whose worker runs each task
 * through a Transcoder and sends progress to the GUI thread, waiting for each handler. The state
 * goes from Idle to Running to Finished, and only ClearTasks brings it back to Idle. The worker
 * writes task outcomes and the GUI thread reads them under outcomeMutex; the task list itself is
 * only changed while no worker runs. Hold, Release and HolderWaiting let one operation keep the
 * encoder, and RefuseOutsider rejects other calls while it waits.
 */
#include "platform/ffmpeg/FFEncoder.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/EncoderOptions.h"
#include "platform/ffmpeg/EncoderThread.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/MediaInput.h"
#include "platform/ffmpeg/Transcoder.h"
#include "platform/os/ReplacingFile.h"
#include "platform/os/SameFile.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <vector>

void InitInputOptions(TInputOptions& options) {
    options = TInputOptions{};
}

void InitOutputOptions(TOutputOptions& options) {
    options = TOutputOptions{};
}

namespace {

// Idle until StartTask, Running while the worker goes through the tasks, Finished once it is done;
// only ClearTasks returns the encoder to Idle.
enum class RunState { Idle, Running, Finished };

struct Task {
    encoder::TaskPlan plan;
    bool hasOutput = false;
    // Set by StopTasks before a run, so RunTask records the task as Stopped without opening
    // anything.
    bool cancelled = false;
    TTaskOutcome outcome = TTaskOutcome::NotRun; // guarded by Impl::outcomeMutex
    std::string errorText;                       // guarded by Impl::outcomeMutex
};

} // namespace

struct TFFEncoder::Impl {
    TFFDecoder decoder;
    std::atomic<RunState> state{RunState::Idle};
    // Stored with release after the worker's last writes, so a reader that loads true with acquire
    // also sees the state and outcomes set before it.
    std::atomic<bool> allFinished{false};
    std::vector<Task> tasks;
    std::string lastErrorText;
    mutable std::mutex outcomeMutex;
    std::unique_ptr<encoder::EncoderThread> thread;
    // held is set by Hold and cleared by Release; holderWaiting counts the live HolderWaiting
    // guards, so nested waits keep it above zero until the outermost one ends.
    bool held = false;
    int holderWaiting = 0;

    // A call made while the holding operation waits cannot be the operation's own.
    void RefuseOutsider() const {
        // Both conditions are needed: while the holder is not waiting, calls come from the
        // operation itself and pass.
        if (held && holderWaiting > 0)
            throw Exception("Cannot ClearTasks while working.");
    }

    void RequireIdle(const char* operation) const {
        RefuseOutsider();
        if (state.load() != RunState::Idle)
            throw Exception(std::string("Cannot ") + operation + " while working.");
    }

    bool ValidTask(int index) const { return index >= 0 && index < static_cast<int>(tasks.size()); }

    // Returns -1 so each caller can report bad input with a single return d->Fail(...).
    int Fail(const std::string& text) {
        lastErrorText = text;
        return -1;
    }

    void SetOutcome(Task& task, TTaskOutcome outcome, const std::string& errorText) {
        std::lock_guard lock(outcomeMutex);
        task.outcome = outcome;
        task.errorText = errorText;
    }

    // A probe of the same input made for this task already (a file joined to itself many times).
    std::shared_ptr<const encoder::ProbedInput> ProbeFor(int taskIndex, const std::string& fileName,
                                                         const encoder::InputSettings& settings) {
        // Wave input is always probed afresh; for files, the same name with the same -f format
        // reuses the probe, so joining one file three times probes it once.
        if (!settings.IsWaveInput() && ValidTask(taskIndex)) {
            for (const auto& input : tasks[taskIndex].plan.inputs)
                if (input->fileName == fileName && input->settings.format == settings.format)
                    return input;
        }
        return encoder::ProbeInput(fileName, settings);
    }
};

TFFEncoder::TFFEncoder(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}

TFFEncoder::~TFFEncoder() {
    // Stopping and joining in the body ends the worker before any member of the encoder or its
    // Impl is destroyed, since the worker uses both.
    if (d->thread) {
        d->thread->RequestStop();
        d->thread->Wait();
    }
}

TFFDecoder& TFFEncoder::EmbeddedDecoder() {
    d->RefuseOutsider();
    return d->decoder;
}

void TFFEncoder::Hold() {
    // Refused also while another operation holds the encoder, with the same message as every other
    // refusal.
    if (d->held || d->state.load() == RunState::Running)
        throw Exception("Cannot ClearTasks while working.");
    d->held = true;
}

void TFFEncoder::Release() {
    d->held = false;
}

bool TFFEncoder::Busy() const {
    return d->held || d->state.load() == RunState::Running;
}

TFFEncoder::HolderWaiting::HolderWaiting(TFFEncoder& encoder) : m_encoder(encoder) {
    // A counter, not a flag, so a guard inside another keeps the holder waiting until both have
    // ended.
    ++m_encoder.d->holderWaiting;
}

TFFEncoder::HolderWaiting::~HolderWaiting() {
    --m_encoder.d->holderWaiting;
}

bool TFFEncoder::LibrariesLoaded() const {
    return FFmpegLibrariesLoaded();
}

bool TFFEncoder::LoadLibraries(const std::filesystem::path& folder) {
    std::string errorText;
    if (LoadFFmpegLibraries(folder, errorText))
        return true;
    d->lastErrorText = errorText;
    return false;
}

int TFFEncoder::AddTask(const std::string& inputFile, const TInputOptions& options) {
    // A call in the wrong state throws; the failures below return -1 with LastErrorText set
    // instead.
    d->RequireIdle("AddTask");
    if (!FFmpegLibrariesLoaded())
        return d->Fail("The FFmpeg libraries are not loaded");
    try {
        const encoder::InputSettings settings = encoder::ParseInputOptions(options.Options);
        Task task;
        // The input is probed at once: when probing throws Exception, no task is added and the
        // list keeps its size.
        task.plan.inputs.push_back(encoder::ProbeInput(inputFile, settings));
        d->tasks.push_back(std::move(task));
    } catch (const Exception& e) {
        return d->Fail(e.Message());
    }
    return static_cast<int>(d->tasks.size()) - 1;
}

int TFFEncoder::AddInput(int taskIndex, const std::string& inputFile, const TInputOptions& options) {
    d->RequireIdle("AddInput");
    if (!d->ValidTask(taskIndex))
        return d->Fail("Invalid task index " + std::to_string(taskIndex));
    if (!FFmpegLibrariesLoaded())
        return d->Fail("The FFmpeg libraries are not loaded");
    try {
        const encoder::InputSettings settings = encoder::ParseInputOptions(options.Options);
        // The probe lands in the task's input list; with Join the order of these calls is the
        // order written.
        auto input = d->ProbeFor(taskIndex, inputFile, settings);
        d->tasks[taskIndex].plan.inputs.push_back(std::move(input));
    } catch (const Exception& e) {
        return d->Fail(e.Message());
    }
    return taskIndex;
}

int TFFEncoder::SetOutput(int taskIndex, const std::string& outputFile, const TOutputOptions& options) {
    d->RequireIdle("SetOutput");
    if (!d->ValidTask(taskIndex))
        return d->Fail("Invalid task index " + std::to_string(taskIndex));
    if (!FFmpegLibrariesLoaded())
        return d->Fail("The FFmpeg libraries are not loaded");
    Task& task = d->tasks[taskIndex];
    try {
        // Built in a local plan so that a failure at any check leaves the task's earlier output
        // and plan unchanged; it replaces task.plan only after every check passed.
        encoder::TaskPlan plan;
        plan.inputs = task.plan.inputs;
        plan.outputFile = outputFile;
        plan.settings = encoder::ParseOutputOptions(options.Options);
        plan.join = options.Join;
        // Checked after parsing, so a bad option string is reported before a missing name.
        if (outputFile.empty())
            throw Exception("No output file name");
        // Compares where the names lead rather than their texts; wave inputs are skipped.
        for (const auto& input : plan.inputs)
            if (!input->IsWaveInput() && os::NamesLeadToSameFile(input->fileName, outputFile))
                throw Exception("Output file '" + outputFile + "' is also an input of the task");
        // A name the file system cannot take, or a folder, device or pipe in its place, is refused now
        // rather than at the end of the run.
        std::error_code error;
        if (!os::ReplacingFile::CheckTarget(outputFile, error))
            throw Exception("Could not open output file '" + outputFile + "': " + error.message());
        // Everything is checked by preparing the run once; the output file is only created by the run.
        encoder::Transcoder check(plan, nullptr, encoder::Transcoder::Purpose::Check);
        task.plan = std::move(plan);
        task.hasOutput = true;
    } catch (const Exception& e) {
        return d->Fail(e.Message());
    }
    return taskIndex;
}

void TFFEncoder::RemoveTask(int taskIndex) {
    d->RequireIdle("RemoveTask");
    // An invalid index is ignored; after a removal, every later task's index is one lower.
    if (d->ValidTask(taskIndex))
        d->tasks.erase(d->tasks.begin() + taskIndex);
}

void TFFEncoder::ClearTasks() {
    d->RefuseOutsider();
    if (d->state.load() == RunState::Running)
        throw Exception("Cannot ClearTasks while working.");
    if (d->thread) {
        d->thread->Wait(); // the worker has set AllFinished and is leaving
        d->thread.reset();
    }
    d->tasks.clear();
    d->lastErrorText.clear();
    // Cleared before the state goes back to Idle, so an Idle encoder never shows AllFinished from
    // the last run.
    d->allFinished.store(false, std::memory_order_release);
    d->state.store(RunState::Idle);
}

int TFFEncoder::TaskCount() const {
    return static_cast<int>(d->tasks.size());
}

// The parameter is ignored: the tasks always run one at a time.
void TFFEncoder::StartTask(int) {
    d->RequireIdle("StartTask");
    if (d->thread) {
        d->thread->Wait();
        d->thread.reset();
    }
    // A ProgressInterval of 50 becomes 100 ms; 500 stays 500 ms.
    const auto interval = std::chrono::milliseconds(std::max<int32_t>(100, ProgressInterval));
    // Whether to report is fixed at start: a handler set later is never called, while one cleared
    // later is checked again in the GUI thread before each call.
    const bool reporting = static_cast<bool>(OnProgress);
    d->allFinished.store(false, std::memory_order_release);
    // Running is stored before the thread exists, so Running() is true at once and RequireIdle
    // refuses changes to the list the worker will read.
    d->state.store(RunState::Running);
    d->thread = std::make_unique<encoder::EncoderThread>(
        this, [this, interval, reporting](auto& thread) { RunTasks(thread, interval, reporting); });
    d->thread->Start();
}

// The worker: the tasks one after another (this system always allows one at a time), then the end of the run.
void TFFEncoder::RunTasks(encoder::EncoderThread& thread, std::chrono::milliseconds interval,
                          bool reporting) {
    try {
        for (size_t i = 0; i < d->tasks.size(); ++i)
            RunTask(thread, static_cast<int>(i), interval, reporting);
    } catch (...) {
        // Only a lack of memory can get here; the run still ends as a run, with AllFinished set.
    }
    // State first, then AllFinished, then the posted Finished: a slot on Finished already sees
    // both.
    d->state.store(RunState::Finished);
    d->allFinished.store(true, std::memory_order_release);
    thread.PostToContext([this] { emit Finished(); });
}

void TFFEncoder::RunTask(encoder::EncoderThread& thread, int index, std::chrono::milliseconds interval,
                         bool reporting) {
    Task& task = d->tasks[index];
    // Checked before each task, so after a stop every remaining task is recorded as Stopped
    // without running.
    if (task.cancelled || thread.Stopping()) {
        d->SetOutcome(task, TTaskOutcome::Stopped, "Stopped");
        return;
    }
    // Reports are handled in the GUI thread while this thread waits.
    const auto report = [&](const TProgressInfo& info) {
        if (reporting)
            thread.CallInContext([this, info] {
                if (OnProgress)
                    OnProgress(*this, &info);
            });
    };
    TProgressInfo info;
    info.TaskIndex = index;
    const auto started = std::chrono::steady_clock::now();
    const auto fill = [&](const encoder::Transcoder& transcoder) {
        const encoder::TranscodeProgress progress = transcoder.Progress();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Frames past INT32_MAX are clamped rather than wrapped into a negative FrameNumber.
        info.FrameNumber = static_cast<int32_t>(std::min<int64_t>(progress.frames, INT32_MAX));
        // An average since the task began: 300 frames after 12 seconds gives 25.
        info.Fps = seconds > 0 ? static_cast<int32_t>(progress.frames / seconds) : 0;
        info.Quality = progress.quality;
        info.OutputSize = progress.bytes;
        info.OutputTime = progress.timeUs;
        // Bytes times 8000 over microseconds gives kbit/s: 1,000,000 bytes at 8,000,000 µs gives
        // 1000.
        info.BitRate =
            progress.timeUs > 0 ? static_cast<float>(progress.bytes * 8000.0 / progress.timeUs) : 0;
    };

    TTaskOutcome outcome = TTaskOutcome::Succeeded;
    std::string errorText;
    try {
        if (!task.hasOutput)
            throw Exception("The task has no output");
        std::unique_ptr<encoder::Transcoder> transcoder;
        try {
            transcoder = std::make_unique<encoder::Transcoder>(task.plan, &thread.StopFlag());
            info.TotalTime = transcoder->TotalTimeUs();
            // Reports are due at most once per interval, measured from the task's start and then
            // from each report.
            auto next = started + interval;
            transcoder->Run([&] {
                // The transcoder calls this often; when no report is due it returns without
                // reading progress.
                if (std::chrono::steady_clock::now() < next)
                    return;
                fill(*transcoder);
                report(info);
                ++info.ReportIndex;
                next = std::chrono::steady_clock::now() + interval;
            });
        } catch (...) {
            // A failing or stopped task still fills in how far it got, for the last report.
            if (transcoder)
                fill(*transcoder);
            throw;
        }
        fill(*transcoder);
        // Leaving this block closes the inputs and the output, before the last report.
    } catch (const encoder::StopRequested&) {
        outcome = TTaskOutcome::Stopped;
        errorText = "Stopped";
    } catch (const std::exception& e) {
        outcome = TTaskOutcome::Failed;
        errorText = e.what();
    } catch (...) {
        outcome = TTaskOutcome::Failed;
        errorText = "Unknown error";
    }
    d->SetOutcome(task, outcome, errorText);
    // The last report goes out after the outcome is stored, so its handler can already read
    // TaskOutcome and TaskErrorText.
    info.ReportIndex = -1;
    report(info);
}

void TFFEncoder::StopTasks(bool wait) {
    // Before a run nothing is running: tasks not yet run are only marked, so a later StartTask
    // skips them.
    if (d->state.load() == RunState::Idle) {
        for (Task& task : d->tasks) {
            if (task.outcome == TTaskOutcome::NotRun) {
                task.cancelled = true;
                d->SetOutcome(task, TTaskOutcome::Stopped, "Stopped");
            }
        }
        return;
    }
    if (!d->thread)
        return;
    // The worker notices the flag on its own; without wait this returns at once and Finished
    // arrives later.
    d->thread->RequestStop();
    if (wait)
        d->thread->Wait();
}

bool TFFEncoder::AllFinished() const {
    return d->allFinished.load(std::memory_order_acquire);
}

bool TFFEncoder::Running() const {
    return d->state.load() == RunState::Running;
}

const std::string& TFFEncoder::LastErrorText() const {
    return d->lastErrorText;
}

TTaskOutcome TFFEncoder::TaskOutcome(int taskIndex) const {
    // An invalid index reads as NotRun rather than failing.
    if (!d->ValidTask(taskIndex))
        return TTaskOutcome::NotRun;
    std::lock_guard lock(d->outcomeMutex);
    return d->tasks[taskIndex].outcome;
}

std::string TFFEncoder::TaskErrorText(int taskIndex) const {
    if (!d->ValidTask(taskIndex))
        return {};
    std::lock_guard lock(d->outcomeMutex);
    return d->tasks[taskIndex].errorText;
}
