#pragma once

// Shared helpers of the encoder tests: build a task, run it the way the program does (the GUI thread keeps
// processing events until AllFinished), and report what happened.

#include "platform/ffmpeg/FFEncoder.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace encodertest {

struct RunResult {
    int taskIndex = -1;
    std::string error; // the failing call's LastErrorText, or the task's error text
    TTaskOutcome outcome = TTaskOutcome::NotRun;
};

inline TInputOptions InputOptions(const std::string& options = "") {
    TInputOptions in;
    InitInputOptions(in);
    in.Options = options;
    return in;
}

inline TOutputOptions OutputOptions(const std::string& options, bool join = false) {
    TOutputOptions out;
    InitOutputOptions(out);
    out.Options = options;
    out.Join = join;
    return out;
}

// Processes events until the encoder has finished its run (or the time-out passes).
inline bool WaitFinished(TFFEncoder& encoder, int timeoutMs = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!encoder.AllFinished() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return encoder.AllFinished();
}

// Builds one task of the inputs, sets its output and, when that worked, runs it to the end.
inline RunResult Transcode(TFFEncoder& encoder, const std::vector<std::string>& inputs,
                           const std::string& output, const std::string& options, bool join = false,
                           const std::vector<std::string>& inputOptions = {}) {
    RunResult result;
    encoder.ClearTasks();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const TInputOptions in = InputOptions(i < inputOptions.size() ? inputOptions[i] : "");
        const int r =
            i == 0 ? encoder.AddTask(inputs[i], in) : encoder.AddInput(result.taskIndex, inputs[i], in);
        if (r < 0) {
            result.error = encoder.LastErrorText();
            return result;
        }
        result.taskIndex = r;
    }
    if (encoder.SetOutput(result.taskIndex, output, OutputOptions(options, join)) < 0) {
        result.error = encoder.LastErrorText();
        encoder.RemoveTask(result.taskIndex);
        result.taskIndex = -1;
        return result;
    }
    encoder.StartTask(1);
    EXPECT_TRUE(WaitFinished(encoder));
    result.outcome = encoder.TaskOutcome(result.taskIndex);
    result.error = encoder.TaskErrorText(result.taskIndex);
    return result;
}

} // namespace encodertest
