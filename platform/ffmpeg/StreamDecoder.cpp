#include "platform/ffmpeg/StreamDecoder.h"

#include "platform/ffmpeg/FFmpegLoader.h"

namespace decoding {

StreamDecoder::StreamDecoder(Demuxer& file, std::string& error) : m_file(file), m_error(error) {}

StreamDecoder::~StreamDecoder() {
    if (FFmpegLibrariesLoaded())
        Close();
    else
        Abandon();
}

bool StreamDecoder::Open(int streamIndex) {
    Close();
    const AVStream* st = m_file.Stream(streamIndex);
    if (!st)
        return false;
    const AVCodec* codec = ff().avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        m_error = std::string("No decoder for codec ") + ff().avcodec_get_name(st->codecpar->codec_id);
        return false;
    }
    CodecContextPtr context(ff().avcodec_alloc_context3(codec));
    PacketPtr packet(ff().av_packet_alloc());
    if (!context || !packet) {
        m_error = FFmpegErrorText(AVERROR(ENOMEM));
        return false;
    }
    int ret = ff().avcodec_parameters_to_context(context.get(), st->codecpar);
    if (ret >= 0) {
        context->pkt_timebase = st->time_base;
        // Stepping back decodes a whole group of pictures; let video use every core.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            context->thread_count = 0;
        ret = ff().avcodec_open2(context.get(), codec, nullptr);
    }
    if (ret < 0) {
        m_error = FFmpegErrorText(ret);
        return false;
    }
    m_context = std::move(context);
    m_packet = std::move(packet);
    m_streamIndex = streamIndex;
    return true;
}

void StreamDecoder::Close() {
    m_context.reset();
    m_packet.reset();
    m_streamIndex = -1;
    m_inputEnded = false;
    m_outputEnded = false;
    m_undecodable = false;
    m_frames = 0;
    m_damaged = 0;
}

void StreamDecoder::Abandon() {
    (void)m_context.release();
    (void)m_packet.release();
    Close(); // only resets the state now
}

bool StreamDecoder::Receive(AVFrame* frame) {
    if (!m_context || m_outputEnded)
        return false;
    // Failures come one per damaged packet; a decoder with several packets in flight (frame threads, the
    // drain at the end) may report some in a row. One that keeps failing beyond that without being given
    // anything new would fail forever.
    constexpr int kMaxFailuresWithoutInput = 64;
    int failuresWithoutInput = 0;
    for (;;) {
        int ret = ff().avcodec_receive_frame(m_context.get(), frame);
        if (ret >= 0) {
            ++m_frames;
            return true;
        }
        if (ret == AVERROR_EOF)
            return EndOfStream();
        if (ret != AVERROR(EAGAIN)) {
            // A damaged packet is skipped, as the ffmpeg tool does: the stream goes on with the next one.
            ++m_damaged;
            if (++failuresWithoutInput > kMaxFailuresWithoutInput) {
                m_outputEnded = true;
                m_undecodable = true;
                m_error = FFmpegErrorText(ret);
                return false;
            }
            continue;
        }
        if (m_inputEnded) {
            // The decoder wants input after its flush packet: nothing more can come.
            return EndOfStream();
        }
        if (!m_file.Read(m_packet.get())) {
            m_inputEnded = true;
            ff().avcodec_send_packet(m_context.get(), nullptr);
            continue;
        }
        if (m_packet->stream_index != m_streamIndex) {
            ff().av_packet_unref(m_packet.get());
            continue;
        }
        ret = ff().avcodec_send_packet(m_context.get(), m_packet.get());
        ff().av_packet_unref(m_packet.get());
        failuresWithoutInput = 0;
        // The packet's own decoding may fail already here; it is skipped like one that fails later.
        if (ret < 0 && ret != AVERROR(EAGAIN))
            ++m_damaged;
    }
}

bool StreamDecoder::EndOfStream() {
    m_outputEnded = true;
    // A stream of which not one packet could be decoded has not ended: it cannot be decoded at all.
    if (m_frames == 0 && m_damaged > 0) {
        m_undecodable = true;
        // The decoders' own reasons say little here (many give a bare -1, "Operation not permitted").
        m_error = "Stream #" + std::to_string(m_streamIndex) +
                  " could not be decoded: not one of its packets decodes";
    }
    return false;
}

void StreamDecoder::Flush() {
    if (m_context)
        ff().avcodec_flush_buffers(m_context.get());
    m_inputEnded = false;
    m_outputEnded = false;
    m_undecodable = false;
}

} // namespace decoding
