#pragma once

// TFFEncoder: runs transcoding tasks in-process on the FFmpeg libraries. A task has one or more inputs and
// one output, each with an ffmpeg-style option string. Tasks run on a worker thread; progress events are
// delivered in the GUI thread while the worker waits for the handler.
//
// States: idle (tasks may be added, changed, removed, started), running (StartTask until the last task
// ended), finished (AllFinished; everything but ClearTasks refused until ClearTasks).
//
// A task's output is written beside its name and takes that name only when the task succeeds: a task that
// fails or is stopped (or a process that is killed) leaves a file of that name as it was.
//
// One operation at a time: an operation holds the encoder from its first step to its end, also between its
// runs. While the holder waits (it lets events run, so a click can ask for something else), every call that
// reaches the encoder comes from outside the operation and is refused with "Cannot ClearTasks while
// working." before it changes anything: a finished run stays the operation's until it has read the outcome.

#include "platform/ffmpeg/FFDecoder.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct TInputOptions {
    std::string FileName;
    std::string Options;
};

struct TOutputOptions {
    std::string FileName;
    std::string Options;
    bool Join = false; // the inputs are written one after another, in the order they were added
};

void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t ReportIndex = 0; // -1 in a task's last report
    int32_t FrameNumber = 0;
    int32_t Fps = 0;
    float Quality = -1;
    float BitRate = 0; // kbit/s
    int64_t OutputSize = 0;
    int64_t OutputTime = 0; // microseconds
    int64_t TotalTime = -1; // microseconds; -1 when the run has no total
};
using PProgressInfo = const TProgressInfo*;

class TFFEncoder;
namespace encoder {
class EncoderThread;
}
using TProgressEvent = std::function<void(TFFEncoder& sender, PProgressInfo info)>;

enum class TTaskOutcome { NotRun, Succeeded, Failed, Stopped };

class TFFEncoder : public QObject {
    Q_OBJECT
public:
    explicit TFFEncoder(QObject* parent = nullptr);
    ~TFFEncoder() override; // stops a run and waits for it

    // Throws Exception("Cannot ClearTasks while working.") while an operation holding the encoder waits.
    TFFDecoder& EmbeddedDecoder();

    bool LibrariesLoaded() const;
    // Loads the FFmpeg libraries from folder (absolute path). False with LastErrorText set on failure.
    bool LoadLibraries(const std::filesystem::path& folder);

    // Each returns the task index, or a negative value with LastErrorText set. Inputs are opened and probed
    // at once, in the calling thread. Throws Exception("Cannot <name> while working.") unless idle.
    int AddTask(const std::string& inputFile, const TInputOptions& options);
    int AddInput(int taskIndex, const std::string& inputFile, const TInputOptions& options);
    int SetOutput(int taskIndex, const std::string& outputFile, const TOutputOptions& options);
    void RemoveTask(int taskIndex);
    void ClearTasks(); // Throws Exception("Cannot ClearTasks while working.") while running
    int TaskCount() const;

    void StartTask(int maxConcurrent);
    void StopTasks(bool wait);
    bool AllFinished() const;
    bool Running() const; // a run started and not yet finished

    // Takes the encoder for one operation; throws Exception("Cannot ClearTasks while working.") when an
    // operation holds it already or a run is active.
    void Hold();
    void Release();
    // Held by an operation, or running.
    bool Busy() const;

    // While one lives, the holder is waiting: every other use of the encoder is refused.
    class HolderWaiting {
    public:
        explicit HolderWaiting(TFFEncoder& encoder);
        ~HolderWaiting();
        HolderWaiting(const HolderWaiting&) = delete;
        HolderWaiting& operator=(const HolderWaiting&) = delete;

    private:
        TFFEncoder& m_encoder;
    };

    const std::string& LastErrorText() const;

    // The outcome of each task of the last run, and the reason of a failure.
    TTaskOutcome TaskOutcome(int taskIndex) const;
    std::string TaskErrorText(int taskIndex) const;

    int32_t Tag = 0;
    bool Preview = false;
    int32_t ProgressInterval = 500; // milliseconds; raised to 100 when smaller
    TProgressEvent OnProgress;

signals:
    // Emitted in the GUI thread once AllFinished is set, so that a waiting loop wakes up.
    void Finished();

private:
    void RunTasks(encoder::EncoderThread& thread, std::chrono::milliseconds interval, bool reporting);
    void RunTask(encoder::EncoderThread& thread, int index, std::chrono::milliseconds interval,
                 bool reporting);

    struct Impl;
    std::unique_ptr<Impl> d;
};
