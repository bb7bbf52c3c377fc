/*
 * Writes one output file through a format context chosen from its name. The calls run in order:
 * the constructor, AddStream once per encoder, Open, any number of Writes, then Finish or Abandon;
 * the destructor calls Abandon. Open writes to a ReplacingFile, and only Finish's Commit moves it
 * onto the name. One mutex guards the packet counts, the furthest end time and the byte count, so
 * progress can be read while encoders write.
 */
#include "platform/ffmpeg/Muxer.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegLoader.h"

#include <string_view>

namespace encoder {

std::vector<int> ContainerSampleRates(const AVOutputFormat* format, AVCodecID codec) {
    // A null format or one without a name yields an empty name, so no limit applies and every rate
    // is allowed.
    const std::string_view name = format && format->name ? format->name : "";
    if (name == "flv") {
        // The header has a field for 44.1, 22.05 and 11.025 kHz only; 48 kHz MP3 is stored under 44.1.
        if (codec == AV_CODEC_ID_MP3)
            return {44100, 22050, 11025, 48000};
        return {44100, 22050, 11025};
    }
    // MP3 at the low rates of MPEG 2.5 is not standard in MP4 (and its relatives), and the muxer refuses it.
    if (codec == AV_CODEC_ID_MP3 && (name == "mp4" || name == "ismv" || name == "f4v"))
        return {16000, 22050, 24000, 32000, 44100, 48000};
    return {};
}

Muxer::Muxer(const std::string& fileName) : m_fileName(fileName) {
    AVFormatContext* context = nullptr;
    // With neither a format nor a format name given, the container is guessed from the file name's
    // extension.
    ff().avformat_alloc_output_context2(&context, nullptr, nullptr, fileName.c_str());
    if (!context)
        throw Exception("Unable to find a suitable output format for '" + fileName + "'");
    m_context.reset(context);
    // Such a container opens files itself, so it would not write through the ReplacingFile that
    // Open sets up.
    if (context->oformat->flags & AVFMT_NOFILE)
        throw Exception("The container '" + std::string(context->oformat->name) +
                        "' writes files of its own: it cannot be written to '" + fileName + "'");
}

Muxer::~Muxer() {
    Abandon();
}

int Muxer::AddStream(const AVCodecContext* encoder) {
    AVStream* stream = ff().avformat_new_stream(m_context.get(), nullptr);
    if (!stream)
        throw Exception("Out of memory");
    if (ff().avcodec_parameters_from_context(stream->codecpar, encoder) < 0)
        throw Exception("Out of memory");
    stream->time_base = encoder->time_base;
    // Streams get indexes 0, 1, 2… in order, so this grows the per-stream counts by one each time
    // and keeps them indexable by the returned index.
    m_streamPackets.resize(stream->index + 1);
    if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
        stream->avg_frame_rate = encoder->framerate;
        stream->sample_aspect_ratio = encoder->sample_aspect_ratio;
    }
    return stream->index;
}

void Muxer::Open() {
    AVFormatContext* context = m_context.get();
    std::error_code error;
    auto file = std::make_unique<os::ReplacingFile>(m_fileName, error);
    if (!file->Valid())
        throw Exception("Could not open output file '" + m_fileName + "': " + error.message());
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The "file:" prefix and the whitelist keep a name that contains a colon from being taken as
    // another protocol.
    const std::string url = "file:" + file->OpenName();
    int result = ff().avio_open2(&context->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    ff().av_dict_free(&options);
    if (result < 0)
        throw Exception("Could not open output file '" + m_fileName + "': " + FFmpegErrorText(result));
    // The file is kept only once the I/O context is open; a later header failure leaves it to
    // Abandon, run by the destructor.
    m_file = std::move(file);
    result = ff().avformat_write_header(context, nullptr);
    if (result < 0)
        throw Exception("Could not write header for output file '" + m_fileName +
                        "': " + FFmpegErrorText(result));
    m_headerWritten = true;
}

void Muxer::Write(AVPacket* packet, AVRational encoderTimeBase) {
    std::lock_guard lock(m_mutex);
    const int index = packet->stream_index; // the write takes the packet
    const AVStream* stream = m_context->streams[index];
    // For example, pts 900 with duration 100 in 1/1000 becomes an end of 1,000,000 µs; the maximum
    // is kept because interleaved streams arrive out of order.
    ff().av_packet_rescale_ts(packet, encoderTimeBase, stream->time_base);
    if (packet->pts != AV_NOPTS_VALUE) {
        const int64_t endUs =
            ff().av_rescale_q(packet->pts + packet->duration, stream->time_base, AV_TIME_BASE_Q);
        if (endUs > m_timeWrittenUs)
            m_timeWrittenUs = endUs;
    }
    const int result = ff().av_interleaved_write_frame(m_context.get(), packet);
    if (result < 0)
        throw Exception("Error writing output file '" + m_fileName + "': " + FFmpegErrorText(result));
    ++m_packetsWritten;
    ++m_streamPackets[index];
}

void Muxer::Finish() {
    std::lock_guard lock(m_mutex);
    AVFormatContext* context = m_context.get();
    if (!m_headerWritten)
        throw Exception("Output file '" + m_fileName + "' was not written");
    if (m_packetsWritten == 0)
        throw Exception("No frame was written to output file '" + m_fileName +
                        "': the input has nothing in the chosen time window");
    // Cleared first, so a second Finish throws instead of writing the trailer again.
    m_headerWritten = false;
    int result = ff().av_write_trailer(context);
    // The size is taken before avio_closep nulls pb; BytesWrittenLocked then reports this value.
    m_closedBytes = BytesWrittenLocked();
    // The first failure is reported: the trailer, then the buffered I/O error, then the close.
    if (result >= 0 && context->pb->error < 0)
        result = context->pb->error;
    const int closed = ff().avio_closep(&context->pb);
    if (result >= 0)
        result = closed;
    if (result < 0)
        throw Exception("Error writing output file '" + m_fileName + "': " + FFmpegErrorText(result));
    std::error_code error;
    if (!m_file->Commit(error))
        throw Exception("Could not put output file '" + m_fileName + "' in place: " + error.message());
}

void Muxer::Abandon() {
    std::lock_guard lock(m_mutex);
    AVFormatContext* context = m_context.get();
    m_headerWritten = false;
    // pb is null before Open and after Finish, so repeated calls and the destructor's call do
    // nothing more here.
    if (context && context->pb) {
        m_closedBytes = BytesWrittenLocked();
        ff().avio_closep(&context->pb);
    }
    m_file.reset();
}

int64_t Muxer::TimeWrittenUs() const {
    std::lock_guard lock(m_mutex);
    return m_timeWrittenUs;
}

int64_t Muxer::PacketsWritten(int stream) const {
    std::lock_guard lock(m_mutex);
    if (stream < 0)
        return m_packetsWritten;
    // An index AddStream never gave counts as 0 packets.
    return stream < static_cast<int>(m_streamPackets.size()) ? m_streamPackets[stream] : 0;
}

int64_t Muxer::BytesWritten() const {
    std::lock_guard lock(m_mutex);
    return BytesWrittenLocked();
}

int64_t Muxer::BytesWrittenLocked() const {
    const AVIOContext* pb = m_context->pb;
    if (!pb)
        return m_closedBytes;
    // The offset where the buffer starts plus the bytes still buffered: 65,536 flushed and 1,200
    // pending gives 66,736.
    return pb->pos + (pb->buf_ptr - pb->buffer);
}

} // namespace encoder
