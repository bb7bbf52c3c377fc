#include "media/EncoderRun.h"

#include "media/qvProgress.h"
#include "platform/core/Exception.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <cinttypes>
#include <cstdio>

namespace {

const char* const kConvertingText = "正在转换,请稍等......";

} // namespace

std::string ProgressCounterText(const TProgressInfo& info) {
    char text[160];
    std::snprintf(text, sizeof text, "帧数:%d; 帧率:%d; 大小:%" PRId64 "; 时间:%" PRId64, info.FrameNumber,
                  info.Fps, info.OutputSize, info.OutputTime);
    return text;
}

void EncoderProgress(TFFEncoder& sender, PProgressInfo info) {
    if (!info)
        return;
    const std::string counters = ProgressCounterText(*info);
    if (sender.Tag == 0) {
        if (info->TotalTime == -1)
            ShowProgressText(kConvertingText, counters, false, nullptr, false, true);
        else
            ShowProgressBar(kConvertingText, 1, false, static_cast<double>(info->TotalTime), false, false,
                            nullptr, false);
    } else {
        if (info->TotalTime == -1)
            SetProgressText(kConvertingText, counters);
        else
            SetProgress(static_cast<double>(info->OutputTime), -1);
    }
    sender.Tag = 1;
}

void WaitForEncoder(TFFEncoder& encoder) {
    // The encoder emits Finished in this thread after AllFinished is set; that event (like every progress
    // event) wakes the wait, which otherwise sleeps. Whatever the events run meanwhile cannot take the
    // encoder, nor clear the finished run before this operation has seen it.
    TFFEncoder::HolderWaiting waiting(encoder);
    while (!encoder.AllFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void StartAndWait(TFFEncoder& encoder) {
    encoder.OnProgress = EncoderProgress;
    encoder.Tag = 0;
    encoder.StartTask(1);
    WaitForEncoder(encoder);
}

void SetTaskOutput(TFFEncoder& encoder, int task, const std::string& output, const TOutputOptions& options,
                   const std::string& messagePrefix) {
    if (encoder.SetOutput(task, output, options) < 0) {
        const std::string reason = encoder.LastErrorText();
        encoder.RemoveTask(task);
        throw Exception(messagePrefix + reason);
    }
}

void RaiseIfRunFailed(TFFEncoder& encoder, const std::string& messagePrefix) {
    if (encoder.TaskOutcome(0) != TTaskOutcome::Succeeded)
        throw Exception(messagePrefix + encoder.TaskErrorText(0));
}
