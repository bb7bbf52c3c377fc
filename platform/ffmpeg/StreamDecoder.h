#pragma once

// A decoder for one stream of the open file. It reads the file itself: packets of its stream are decoded,
// packets of other streams are passed over, and a packet that cannot be decoded is skipped.

#include "platform/ffmpeg/Demuxer.h"
#include "platform/ffmpeg/FFmpegRaii.h"

#include <cstdint>
#include <string>

namespace decoding {

class StreamDecoder {
public:
    // Failures put their reason in error.
    StreamDecoder(Demuxer& file, std::string& error);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Opens a decoder for the stream at streamIndex, closing the one open before. False when the stream
    // cannot be decoded.
    bool Open(int streamIndex);
    void Close();
    // With the libraries gone the decoder can no longer be freed through them; it is let go instead.
    void Abandon();

    bool IsOpen() const { return m_context != nullptr; }
    int StreamIndex() const { return m_streamIndex; }

    // The next frame of the stream, into frame. False at the end of the stream (Ended() then holds) or on a
    // failure: a decoder that fails without taking input, or a stream of which no packet at all could be
    // decoded.
    bool Receive(AVFrame* frame);
    bool Ended() const { return m_outputEnded && !m_undecodable; }
    // Drops what the decoder holds from before the file was repositioned.
    void Flush();

private:
    bool EndOfStream();

    Demuxer& m_file;
    std::string& m_error;
    CodecContextPtr m_context;
    PacketPtr m_packet;
    int m_streamIndex = -1;
    bool m_inputEnded = false;  // the file has no more packets for it; the flush packet was sent
    bool m_outputEnded = false; // the decoder has given its last frame
    bool m_undecodable = false; // it ended without one frame, every packet damaged, or its decoder broke
    int64_t m_frames = 0;       // frames decoded since the stream was opened
    int64_t m_damaged = 0;      // packets skipped since the stream was opened
};

} // namespace decoding
