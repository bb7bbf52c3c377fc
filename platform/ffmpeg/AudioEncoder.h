#pragma once

// One audio output stream: converts decoded audio of any layout to the encoder's (resampling as needed),
// places it on the output's timeline, cuts it to the output's time window, re-frames it to the encoder's
// frame size and hands the encoded packets to the muxer. Audio is written without gaps: a gap in the input's
// time stamps or the end of a joined part is filled with silence.

#include "platform/ffmpeg/FFmpegRaii.h"
#include "platform/ffmpeg/FrameEncodeThread.h"
#include "platform/ffmpeg/Muxer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace encoder {

struct AudioSettings {
    const AVCodec* codec = nullptr;
    int64_t bitRate = 0; // 0: the encoder's default
    int sampleRate = 0;  // 0: the input's
    int channels = 0;    // 0: the input's
    std::optional<double> qscale;
    std::vector<int> containerRates; // the only rates the container can hold; empty: any
    std::string containerName;       // for a message when none of them suits the codec
    int64_t startUs = 0;             // the output's window on the timeline
    int64_t endUs = -1;              // -1: open
    bool ownThread = false;          // encode on a thread of its own, beside the caller's work
};

class AudioEncoder {
public:
    // Opens the encoder for input audio of the given parameters and adds its stream to the muxer.
    AudioEncoder(Muxer& muxer, const AudioSettings& settings, const AVCodecParameters& input);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    const AVCodecContext* Context() const { return m_context.get(); }

    // A decoded frame whose first sample lies at timeUs on the timeline (AV_NOPTS_VALUE: no time stamp). The
    // first frame of a part is placed there; the following frames of the same part continue without a gap,
    // unless their time stamp lies further from there than a tenth of a second (see SoundPlacement.h): a gap
    // is then filled with silence, an overlap cut away. The part spans [partStartUs, partEndUs] on the
    // timeline (partEndUs -1: unknown); a stamp outside it is damaged and not followed.
    void Push(const AVFrame* frame, int64_t timeUs, int64_t partStartUs, int64_t partEndUs);
    // The current part's input has ended: the resampler's remainder is written.
    void EndPart();
    // Fills with silence up to timeUs (a joined part shorter in sound than in picture).
    void PadTo(int64_t timeUs);
    // The timeline point reached by the audio written so far.
    int64_t EndUs() const;
    // The window's end has been reached: nothing more will be written.
    bool Done() const;
    // Encodes what is left and drains the encoder.
    void Finish();
    // Ends the encoding thread, if any, without ending the stream: the frames already handed over are
    // written, nothing more is. Needed before the muxer is closed after a stop or a failure.
    void Halt();

private:
    int64_t ToSamples(int64_t timeUs) const;
    void ConfigureResampler(const AVFrame* frame);
    void DrainResampler();
    void Append(const uint8_t* const* data, int samples);
    void AppendSilence(int64_t samples);
    void EncodeFrames(bool final);
    void Encode(AVFrame* frame);
    void EncodeNow(AVFrame* frame);

    Muxer& m_muxer;
    int m_stream = -1;
    CodecContextPtr m_context;
    SwrPtr m_resampler;
    AVChannelLayout m_resamplerLayout{};
    int m_resamplerFormat = -1;
    int m_resamplerRate = 0;
    AudioFifoPtr m_fifo;
    FramePtr m_frame;
    PacketPtr m_packet;
    std::vector<uint8_t*> m_planes;
    std::vector<uint8_t*> m_shifted;
    std::vector<uint8_t> m_buffer;
    int m_frameSize = 0;
    int64_t m_windowStart = 0;  // in output samples on the timeline
    int64_t m_windowEnd = -1;   // -1: open
    int64_t m_written = 0;      // timeline samples accounted for (written or cut away)
    int64_t m_nextPosition = 0; // timeline sample of the next converted sample of the current part
    bool m_partStarted = false;
    int64_t m_encodedSamples = 0; // output pts of the next encoded frame
    // Last, so that it stops before the encoder and the packet it uses go.
    std::unique_ptr<FrameEncodeThread> m_thread;
};

} // namespace encoder
