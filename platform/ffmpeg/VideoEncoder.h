#pragma once

// One video output stream: decoded pictures go through a filter graph (turned upright as their stream's
// display matrix asks, then the output's -vf, then scaling to the output size and conversion to the encoder's
// pixel format), are cut to the output's time window, timed on the output's frame rate and encoded; the
// packets go to the muxer.

#include "platform/ffmpeg/FFmpegRaii.h"
#include "platform/ffmpeg/FrameEncodeThread.h"
#include "platform/ffmpeg/Muxer.h"
#include "platform/ffmpeg/PictureTurn.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace encoder {

struct VideoSettings {
    const AVCodec* codec = nullptr;
    int64_t bitRate = 0; // 0: the encoder's default
    int width = 0;       // -s; 0: the size the filters give
    int height = 0;
    std::string filter; // -vf; empty: none
    std::optional<double> qscale;
    AVRational frameRate{25, 1};
    // A container that stores a constant rate: a picture is repeated for every frame slot it is shown in, as
    // the ffmpeg tool does for such containers. Otherwise each picture is written once, at its own slot.
    bool constantRate = false;
    PictureTurn turn;       // of the first input's pictures, which decide the output size
    int64_t startUs = 0;    // the output's window on the timeline
    int64_t endUs = -1;     // -1: open
    bool ownThread = false; // encode on a thread of its own, beside the decoding and the filters
};

class VideoEncoder {
public:
    // Opens the encoder for pictures of the given parameters and adds its stream to the muxer.
    VideoEncoder(Muxer& muxer, const VideoSettings& settings, const AVCodecParameters& input);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    const AVCodecContext* Context() const { return m_context.get(); }

    // A decoded picture shown from timeUs for durationUs on the timeline, to be turned upright by turn; its
    // data is taken.
    void Push(AVFrame* frame, int64_t timeUs, int64_t durationUs, const PictureTurn& turn);
    // The current part's input has ended: pictures held by the filters are written.
    void EndPart();
    // The timeline point where the last picture pushed stops being shown; -1 before the first.
    int64_t EndUs() const { return m_endUs; }
    // The window's end has been reached: nothing more will be written.
    bool Done() const { return m_done; }
    // Encodes what is left and drains the encoder.
    void Finish();
    // Ends the encoding thread, if any, without ending the stream: the pictures already handed over are
    // written, nothing more is. Needed before the muxer is closed after a stop or a failure.
    void Halt();

    // Both may be read while the encoding thread writes.
    int64_t FramesWritten() const { return m_framesWritten.load(std::memory_order_relaxed); }
    float Quality() const { return m_quality.load(std::memory_order_relaxed); } // -1 before the first packet

private:
    struct Graph;
    void BuildGraph(int width, int height, int format, AVRational aspect, const PictureTurn& turn,
                    const std::string& tail);
    void Drain();
    void Emit(AVFrame* frame);
    void OpenOnHeld();
    int64_t SlotOf(int64_t timeUs) const;
    int64_t EndSlot() const;
    void EncodeAt(AVFrame* frame, int64_t slot);
    void RepeatUntil(int64_t slot);
    void Encode(AVFrame* frame);
    void EncodeNow(AVFrame* frame);

    Muxer& m_muxer;
    VideoSettings m_settings;
    int m_stream = -1;
    CodecContextPtr m_context;
    std::unique_ptr<Graph> m_graph; // the first one, made to learn the output size, serves the first part
    FramePtr m_filtered;
    FramePtr m_held; // the last picture before the window, shown at its start
    FramePtr m_last; // the last picture encoded, repeated over the slots it stays shown in
    PacketPtr m_packet;
    int64_t m_lastIndex = -1;
    int64_t m_endUs = -1;
    bool m_done = false;
    std::atomic<int64_t> m_framesWritten{0};
    std::atomic<float> m_quality{-1};
    // Last, so that it stops before the encoder and the packet it uses go.
    std::unique_ptr<FrameEncodeThread> m_thread;
};

} // namespace encoder
