#include "platform/ffmpeg/FFEncoder.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegLoader.h"

#include <vector>

void InitInputOptions(TInputOptions& options) {
    options = TInputOptions{};
}

void InitOutputOptions(TOutputOptions& options) {
    options = TOutputOptions{};
}

namespace {

enum class RunState { Idle, Running, Finished };

struct Task {
    TTaskOutcome outcome = TTaskOutcome::NotRun;
    std::string errorText;
};

} // namespace

struct TFFEncoder::Impl {
    TFFDecoder decoder;
    RunState state = RunState::Idle;
    std::vector<Task> tasks;
    std::string lastErrorText;
    std::atomic<bool> allFinished{false};

    void RequireIdle(const char* operation) const {
        if (state != RunState::Idle)
            throw Exception(std::string("Cannot ") + operation + " while working.");
    }
};

TFFEncoder::TFFEncoder(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}

TFFEncoder::~TFFEncoder() = default;

TFFDecoder& TFFEncoder::EmbeddedDecoder() {
    return d->decoder;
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

int TFFEncoder::AddTask(const std::string&, const TInputOptions&) {
    d->RequireIdle("AddTask");
    d->lastErrorText = "not implemented";
    return -1;
}

int TFFEncoder::AddInput(int, const std::string&, const TInputOptions&) {
    d->RequireIdle("AddInput");
    d->lastErrorText = "not implemented";
    return -1;
}

int TFFEncoder::SetOutput(int, const std::string&, const TOutputOptions&) {
    d->RequireIdle("SetOutput");
    d->lastErrorText = "not implemented";
    return -1;
}

void TFFEncoder::RemoveTask(int taskIndex) {
    d->RequireIdle("RemoveTask");
    if (taskIndex >= 0 && taskIndex < static_cast<int>(d->tasks.size()))
        d->tasks.erase(d->tasks.begin() + taskIndex);
}

void TFFEncoder::ClearTasks() {
    if (d->state == RunState::Running)
        throw Exception("Cannot ClearTasks while working.");
    d->tasks.clear();
    d->lastErrorText.clear();
    d->allFinished.store(false, std::memory_order_release);
    d->state = RunState::Idle;
}

int TFFEncoder::TaskCount() const {
    return static_cast<int>(d->tasks.size());
}

void TFFEncoder::StartTask(int) {
    d->RequireIdle("StartTask");
    d->state = RunState::Finished;
    d->allFinished.store(true, std::memory_order_release);
    emit Finished();
}

void TFFEncoder::StopTasks(bool) {}

bool TFFEncoder::AllFinished() const {
    return d->allFinished.load(std::memory_order_acquire);
}

bool TFFEncoder::Running() const {
    return d->state == RunState::Running;
}

const std::string& TFFEncoder::LastErrorText() const {
    return d->lastErrorText;
}

TTaskOutcome TFFEncoder::TaskOutcome(int taskIndex) const {
    if (taskIndex < 0 || taskIndex >= static_cast<int>(d->tasks.size()))
        return TTaskOutcome::NotRun;
    return d->tasks[taskIndex].outcome;
}

std::string TFFEncoder::TaskErrorText(int taskIndex) const {
    if (taskIndex < 0 || taskIndex >= static_cast<int>(d->tasks.size()))
        return {};
    return d->tasks[taskIndex].errorText;
}
