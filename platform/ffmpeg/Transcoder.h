#pragma once

// One task's work: chooses the output streams and their encoders from the inputs and the output options,
// then reads the inputs (side by side, or one after another for a join), puts their frames on the output's
// timeline and feeds the encoders.

#include "platform/ffmpeg/AudioEncoder.h"
#include "platform/ffmpeg/EncoderOptions.h"
#include "platform/ffmpeg/MediaInput.h"
#include "platform/ffmpeg/Muxer.h"
#include "platform/ffmpeg/VideoEncoder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace encoder {

struct TaskPlan {
    std::vector<std::shared_ptr<const ProbedInput>> inputs;
    std::string outputFile;
    OutputSettings settings;
    bool join = false;
    // Each input is read and decoded, and each output stream encoded, on a thread of its own beside the run's
    // thread, which filters the pictures and converts the sound; false: everything on the run's thread, which
    // writes the same file.
    bool pipelined = true;
};

struct TranscodeProgress {
    int64_t frames = 0; // video frames written
    int64_t bytes = 0;  // output bytes written
    int64_t timeUs = 0; // output time reached
    float quality = -1; // the video encoder's last quantizer; -1 without video
};

class Transcoder {
public:
    // A check of the task only opens the encoders. A run first reads the time stamps of the pictures of its
    // video inputs, to learn the rate that keeps every picture; that is a pass over each such input, made on
    // the run's thread and cut short by a stop.
    enum class Purpose { Check, Run };

    // Checks the options against the inputs, chooses the streams and opens the encoders; nothing is written.
    // Throws Exception with a clear text when the task cannot be done, StopRequested on a stop.
    Transcoder(const TaskPlan& plan, const std::atomic<bool>* stop, Purpose purpose = Purpose::Run);
    ~Transcoder();
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    // The output's expected duration, or -1 when it cannot be known beforehand.
    int64_t TotalTimeUs() const { return m_totalUs; }

    // Writes the output and, once it is complete, puts it at its name; tick is called after every frame.
    // Throws Exception on a failure and StopRequested on a stop; what was written is then dropped and a file
    // at the output's name stays as it was.
    void Run(const std::function<void()>& tick);

    TranscodeProgress Progress() const;

private:
    struct OutputStream {
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        int input = 0;
        int stream = 0;
        std::unique_ptr<AudioEncoder> audio;
        std::unique_ptr<VideoEncoder> video;
        int64_t framesIn = 0; // frames handed to the encoder
        int64_t inEndUs = -1; // on the timeline, where the last of them ends
    };

    void ChooseStreams();
    void OpenEncoders();
    AVRational OutputFrameRate(const OutputStream& output);
    AVRational PictureRate(const ProbedInput& input, int stream);
    void ComputeTotal();
    bool AllDone() const;
    void HaltEncoders();
    void ThrowIfStopped() const;
    std::unique_ptr<FrameSource> OpenSource(const ProbedInput& input, const std::vector<int>& streams,
                                            int64_t seekUs);
    void Deliver(OutputStream& output, SourceFrame& frame, const ProbedInput& input, int64_t offsetUs,
                 bool last, const PictureTurn& turn);
    void RunSideBySide(const std::function<void()>& tick);
    void RunJoined(const std::function<void()>& tick);
    void RefuseMissingStreams() const;

    TaskPlan m_plan;
    const std::atomic<bool>* m_stop;
    Purpose m_purpose;
    struct LearntRate {
        std::string fileName;
        int stream = 0;
        AVRational rate{0, 1};
    };
    std::vector<LearntRate> m_learntRates; // a file joined to itself is read once
    std::unique_ptr<Muxer> m_muxer;
    std::vector<OutputStream> m_outputs;
    int64_t m_totalUs = -1;
};

} // namespace encoder
