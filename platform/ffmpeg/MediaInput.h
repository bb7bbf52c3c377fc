#pragma once

// Encoder inputs: what a probe learns of an input when it is added to a task, and the frame sources that
// deliver its decoded audio and video while the task runs. A file input is opened (protocol "file" only),
// probed and closed again at once, and reopened by its run; so a task may hold many inputs (a file joined to
// itself hundreds of times) without holding their demuxers.

#include "platform/ffmpeg/EncoderOptions.h"
#include "platform/ffmpeg/FFmpegRaii.h"
#include "platform/ffmpeg/PictureTurn.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace encoder {

struct CodecParametersDeleter {
    void operator()(AVCodecParameters* p) const { ff().avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::shared_ptr<const AVCodecParameters>;

struct ProbedStream {
    int index = 0;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN; // attached pictures (cover art) count as AVMEDIA_TYPE_ATTACHMENT
    CodecParametersPtr parameters;
    AVRational timeBase{1, 1000000};
    // Video only; {0, 1} when unknown. The rate the ffmpeg tool guesses for the stream: for a variable-rate
    // stream the rate its fastest stretch needs, not the average, which would drop pictures there.
    AVRational frameRate{0, 1};
    PictureTurn turn; // video only: how its pictures are turned to be upright
    int64_t durationUs = -1;
};

struct ProbedInput {
    std::string fileName; // as given: a path, or the wave input's name
    InputSettings settings;
    std::string formatName;
    std::vector<ProbedStream> streams;
    int64_t durationUs = -1; // -1: unknown (always for a wave input)
    int64_t startUs = 0;     // the input's first time stamp; its frames are timed from there

    bool IsWaveInput() const { return settings.IsWaveInput(); }
    // The stream of that kind the ffmpeg tool would pick (largest picture, most channels; the first on a
    // tie), or -1.
    int BestStream(AVMediaType type) const;
    const ProbedStream* Stream(int index) const;
};

// Opens and probes an input in the calling thread. Throws Exception with a clear text when the input cannot
// be used: a missing or unreadable file, an unknown format, an unknown wave input.
std::shared_ptr<const ProbedInput> ProbeInput(const std::string& fileName, const InputSettings& settings);

// A decoded frame of one input stream, timed from the input's start.
struct SourceFrame {
    int stream = -1;
    FramePtr frame;
    int64_t timeUs = 0;
    int64_t durationUs = 0;
};

// Delivers the decoded frames of the chosen streams of one input, in the input's order.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame; false once the input has ended. Throws Exception when the input fails (a read error,
    // a truncated file, a stop request).
    virtual bool Read(SourceFrame& frame) = 0;
    // Before the first Read: skip ahead to a point at or before timeUs, where the input can do that, so that
    // every stream's frames start at or before it.
    virtual void SeekBefore(int64_t timeUs) { (void)timeUs; }
};

// Thrown out of a source (and the run) when a stop was requested.
struct StopRequested {};

// Opens a file input again (protocol "file" only) and reads its stream information. stop, when set,
// interrupts a blocking read.
FormatInputPtr OpenFormat(const ProbedInput& input, const std::atomic<bool>* stop);

// Reopens the input for its run and decodes the given streams. stop, when set, interrupts a blocking read.
std::unique_ptr<FrameSource> OpenFrameSource(const ProbedInput& input, const std::vector<int>& streams,
                                             const std::atomic<bool>* stop);

} // namespace encoder
