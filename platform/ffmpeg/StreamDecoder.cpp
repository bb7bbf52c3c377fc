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
}

void StreamDecoder::Abandon() {
    (void)m_context.release();
    (void)m_packet.release();
    Close(); // only resets the state now
}

bool StreamDecoder::Receive(AVFrame* frame) {
    if (!m_context || m_outputEnded)
        return false;
    for (;;) {
        int ret = ff().avcodec_receive_frame(m_context.get(), frame);
        if (ret >= 0)
            return true;
        if (ret == AVERROR_EOF) {
            m_outputEnded = true;
            return false;
        }
        if (ret != AVERROR(EAGAIN)) {
            m_error = FFmpegErrorText(ret);
            return false;
        }
        if (m_inputEnded) {
            // The decoder wants input after its flush packet: nothing more can come.
            m_outputEnded = true;
            return false;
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
        // A damaged packet is skipped like a player would; the decoder reports real failures through
        // receive_frame.
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_INVALIDDATA) {
            m_error = FFmpegErrorText(ret);
            return false;
        }
    }
}

void StreamDecoder::Flush() {
    if (m_context)
        ff().avcodec_flush_buffers(m_context.get());
    m_inputEnded = false;
    m_outputEnded = false;
}

} // namespace decoding
