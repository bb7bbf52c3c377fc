#pragma once

// How every media operation runs its encoder task: the shared progress handler that opens and updates the
// progress window, and the start-and-wait helpers around StartTask.

#include "platform/ffmpeg/FFEncoder.h"

#include <string>

// The progress handler of every run. The first event of a run (the encoder's Tag is 0) opens the progress
// window, a bar when the event knows the run's total time, two text lines when it does not; later events
// update that window. Sets Tag to 1.
void EncoderProgress(TFFEncoder& sender, PProgressInfo info);

// "帧数:%d; 帧率:%d; 大小:%d; 时间:%d" from the frame number, rate, output size and output time.
std::string ProgressCounterText(const TProgressInfo& info);

// Waits until the encoder's run has finished. Events keep being processed (the progress window and the
// rest of the interface stay alive), but the thread sleeps while there is nothing to do.
void WaitForEncoder(TFFEncoder& encoder);

// Sets the output of the task. When the encoder refuses it, the task is removed and Exception(messagePrefix +
// the encoder's reason) raised.
void SetTaskOutput(TFFEncoder& encoder, int task, const std::string& output, const TOutputOptions& options,
                   const std::string& messagePrefix);

// OnProgress := EncoderProgress, Tag := 0, StartTask(1), then WaitForEncoder.
void StartAndWait(TFFEncoder& encoder);

// After the wait: throws Exception(messagePrefix + the task's error text) when task 0 did not succeed. Such a
// run has left nothing at its output's name: a file there is still the one it replaced.
void RaiseIfRunFailed(TFFEncoder& encoder, const std::string& messagePrefix);
