#pragma once

// Shared helpers of the encoder tests: build a task, run it the way the program does (the GUI thread keeps
// processing events until AllFinished), and report what happened.

#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/WaveInput.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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

// A scripted wave input: a sine tone in u8, s16 or s32 samples, for a number of sample frames or endless
// (frames < 0), in packets of a chosen size; it ends with the chosen negative result.
struct ToneInput {
    TWaveInputAdapter adapter;
    double frequency = 1000;
    double amplitude = 0.5; // of full scale
    int sampleRate = 44100;
    int channels = 2;
    std::string sampleFormat = "s16";
    int64_t frames = 44100;
    int packetBytes = 0; // 0: as many as requested
    int32_t endResult = kWaveInputEof;
    int pauseMs = 0; // paces the input so that a run lasts
    std::atomic<int> reads{0};
    std::atomic<bool> wrongRequest{false};
    std::atomic<bool> onGuiThread{false};
    int64_t produced = 0; // bytes, touched by the reading thread only

    explicit ToneInput(int64_t frameCount = 44100) : frames(frameCount) {
        adapter.OnReadWaveData = [this](TWaveInputAdapter&, uint8_t* buffer, PInputWaveInfo info) {
            return Read(buffer, info);
        };
    }
    int BytesPerSample() const { return sampleFormat == "u8" ? 1 : sampleFormat == "s32" ? 4 : 2; }
    std::string Options() const {
        return "-f waveinput -ar " + std::to_string(sampleRate) + " -ac " + std::to_string(channels) +
               " -sample_fmt " + sampleFormat;
    }
    int32_t Read(uint8_t* buffer, PInputWaveInfo info) {
        ++reads;
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            onGuiThread = true;
        const int bytesPerSample = BytesPerSample();
        const int blockAlign = bytesPerSample * channels;
        if (info->RequestedBytes != blockAlign * 1024 || info->BytesDelivered != produced ||
            info->SampleRate != sampleRate || info->Channels != channels ||
            info->BytesPerSample != bytesPerSample)
            wrongRequest = true;
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        const int64_t left = frames < 0 ? INT64_MAX : frames * blockAlign - produced;
        if (left <= 0)
            return endResult;
        int64_t bytes = packetBytes > 0 ? packetBytes : info->RequestedBytes;
        bytes = std::min<int64_t>({bytes, left, info->RequestedBytes});
        for (int64_t i = 0; i < bytes; ++i) {
            const int64_t byte = produced + i;
            const int64_t frame = byte / blockAlign;
            const double value = amplitude * std::sin(2 * M_PI * frequency * frame / sampleRate);
            const int part = static_cast<int>(byte % bytesPerSample);
            uint32_t bits = 0;
            if (bytesPerSample == 1)
                bits = static_cast<uint32_t>(std::lround(128 + value * 127));
            else if (bytesPerSample == 2)
                bits = static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767)));
            else
                bits = static_cast<uint32_t>(static_cast<int32_t>(std::llround(value * 2147483647.0)));
            buffer[i] = static_cast<uint8_t>(bits >> (8 * part));
        }
        produced += bytes;
        return static_cast<int32_t>(bytes);
    }
};

// A suite whose tests read input files made once for the whole suite in a shared folder, each test with a
// fresh output folder and encoder. A suite makes its inputs in its own SetUpTestSuite, after calling this
// one.
class EncoderSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::RequireFFmpeg();
        s_dir = std::make_unique<testsupport::TempDir>();
    }
    static void TearDownTestSuite() { s_dir.reset(); }
    static std::string In(const std::string& name) { return (*s_dir / name).string(); }

    testsupport::TempDir out;
    TFFEncoder encoder;
    static inline std::unique_ptr<testsupport::TempDir> s_dir;
};

} // namespace encodertest
