#include "platform/ffmpeg/MediaInput.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/WaveInputReader.h"

#include <algorithm>
#include <deque>

namespace encoder {

int ProbedInput::BestStream(AVMediaType type) const {
    int best = -1;
    int64_t bestScore = -1;
    for (const ProbedStream& stream : streams) {
        if (stream.type != type)
            continue;
        const AVCodecParameters* p = stream.parameters.get();
        const int64_t score = type == AVMEDIA_TYPE_VIDEO   ? static_cast<int64_t>(p->width) * p->height
                              : type == AVMEDIA_TYPE_AUDIO ? p->ch_layout.nb_channels
                                                           : 0;
        if (score > bestScore) {
            best = stream.index;
            bestScore = score;
        }
    }
    return best;
}

const ProbedStream* ProbedInput::Stream(int index) const {
    for (const ProbedStream& stream : streams)
        if (stream.index == index)
            return &stream;
    return nullptr;
}

namespace {

int InterruptCallback(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load(std::memory_order_relaxed) ? 1 : 0;
}

// A file cut short after its header (a download broken off): its index, which sits in front of the data,
// places packets beyond the end of the file. Only entries that give a packet's size are taken at their word;
// positions without a size (key-frame tables in metadata) are hints that may be stale.
void RefuseTruncated(const AVFormatContext* context, const std::string& fileName) {
    if (!context->pb)
        return;
    const int64_t fileSize = ff().avio_size(context->pb);
    if (fileSize <= 0)
        return;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const int count = ff().avformat_index_get_entries_count(stream);
        for (int n = count - 1; n >= 0; --n) {
            const AVIndexEntry* entry = ff().avformat_index_get_entry(stream, n);
            if (entry && entry->size > 0 && entry->pos + entry->size > fileSize)
                throw Exception(fileName + ": the file is truncated");
        }
    }
}

} // namespace

// Opens a file input with the "file" protocol only, so that a playlist or reference file cannot make us read
// anything but local files, and reads its stream information.
FormatInputPtr OpenFormat(const ProbedInput& input, const std::atomic<bool>* stop) {
    const AVInputFormat* format = nullptr;
    if (!input.settings.format.empty()) {
        format = ff().av_find_input_format(input.settings.format.c_str());
        if (!format)
            throw Exception("Unknown input format: '" + input.settings.format + "'");
    }
    AVFormatContext* context = ff().avformat_alloc_context();
    if (!context)
        throw Exception("Out of memory");
    if (stop) {
        context->interrupt_callback.callback = InterruptCallback;
        context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(stop);
    }
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The "file:" prefix keeps a name with a colon in it from being read as another protocol.
    const std::string url = "file:" + input.fileName;
    const int result = ff().avformat_open_input(&context, url.c_str(), format, &options);
    ff().av_dict_free(&options);
    if (result < 0) { // avformat_open_input has freed the context
        if (stop && stop->load())
            throw StopRequested{};
        throw Exception(input.fileName + ": " + FFmpegErrorText(result));
    }
    FormatInputPtr owned(context);
    const int infoResult = ff().avformat_find_stream_info(context, nullptr);
    if (infoResult < 0) {
        if (stop && stop->load())
            throw StopRequested{};
        throw Exception(input.fileName +
                        ": could not find stream information: " + FFmpegErrorText(infoResult));
    }
    RefuseTruncated(context, input.fileName);
    return owned;
}

namespace {

// Far enough before a file's start time to be before every packet's decoding time.
constexpr int64_t kBeforeStartUs = 10000000;

class MediaInput : public FrameSource {
public:
    MediaInput(const ProbedInput& input, const std::vector<int>& streams, const std::atomic<bool>* stop)
        : m_name(input.fileName), m_stop(stop), m_context(OpenFormat(input, stop)),
          m_packet(ff().av_packet_alloc()) {
        if (!m_packet)
            throw Exception("Out of memory");
        m_startUs = m_context->start_time != AV_NOPTS_VALUE ? m_context->start_time : 0;
        for (int index : streams) {
            if (index < 0 || index >= static_cast<int>(m_context->nb_streams))
                throw Exception(m_name + ": the file has changed since it was added (stream #" +
                                std::to_string(index) + " is missing)");
            OpenDecoder(m_context->streams[index], input.Stream(index));
        }
        // Packets of streams nobody decodes are read all the same (and dropped): a packet cut short by the
        // end of the file says that the file is truncated, whichever stream it belongs to.
    }

    // An indexed file (MP4, Matroska) is sought to a key frame at or before the point, and its pictures
    // start there. A file without an index (a transport stream) is sought to whatever packet lies near the
    // point, and its pictures then start only at the next key frame, which may lie after it: the seek steps
    // further back, twice as far each time, until every picture stream starts at or before the point, or
    // the file's start is reached. What a successful try decoded is kept for Read.
    void SeekBefore(int64_t timeUs) override {
        if (timeUs <= 0)
            return;
        int64_t targetUs = timeUs;
        // A failed seek only costs time: the input is then decoded from its start.
        if (SeekTo(targetUs) < 0)
            return;
        int64_t backUs = 1000000;
        while (targetUs > 0 && !PicturesStartBy(timeUs)) {
            targetUs = std::max<int64_t>(0, timeUs - backUs);
            backUs *= 2;
            // Should a seek back fail, the input goes on from the try before, whose pictures start late.
            if (SeekTo(targetUs) < 0)
                return;
            Restart();
        }
    }

    bool Read(SourceFrame& out) override {
        if (!m_decoded.empty()) {
            out = std::move(m_decoded.front());
            m_decoded.pop_front();
            return true;
        }
        for (;;) {
            for (Decoder& decoder : m_decoders) {
                while (decoder.pending) {
                    if (Receive(decoder, out))
                        return true;
                }
            }
            if (m_ended) {
                for (const Decoder& decoder : m_decoders)
                    if (decoder.frames == 0 && decoder.errors > 0)
                        throw Exception(m_name + ": stream #" + std::to_string(decoder.stream) +
                                        " could not be decoded");
                return false;
            }
            ReadPacket();
        }
    }

private:
    struct Decoder {
        int stream = -1;
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        CodecContextPtr context;
        AVRational timeBase{1, 1000000};
        int64_t frameDurationUs = 40000; // video: for frames that carry no duration
        int64_t nextUs = AV_NOPTS_VALUE;
        bool pending = false;
        int64_t frames = 0;
        int64_t errors = 0;
        bool drained = false; // sent the end of the input
        bool keySeen = false; // while a seek is tried: a key frame was read
    };

    void OpenDecoder(AVStream* stream, const ProbedStream* probed) {
        const AVCodecParameters* parameters = stream->codecpar;
        if (probed && (probed->type != parameters->codec_type && probed->type != AVMEDIA_TYPE_ATTACHMENT))
            throw Exception(m_name + ": the file has changed since it was added");
        const AVCodec* codec = ff().avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            throw Exception(m_name + ": no decoder for stream #" + std::to_string(stream->index) + " (" +
                            ff().avcodec_get_name(parameters->codec_id) + ")");
        Decoder decoder;
        decoder.stream = stream->index;
        decoder.type = parameters->codec_type;
        decoder.timeBase = stream->time_base;
        decoder.context.reset(ff().avcodec_alloc_context3(codec));
        if (!decoder.context)
            throw Exception("Out of memory");
        AVCodecContext* context = decoder.context.get();
        int result = ff().avcodec_parameters_to_context(context, parameters);
        if (result >= 0) {
            context->pkt_timebase = stream->time_base;
            context->thread_count = 0;
            result = ff().avcodec_open2(context, codec, nullptr);
        }
        if (result < 0)
            throw Exception(m_name + ": cannot open the decoder of stream #" + std::to_string(stream->index) +
                            ": " + FFmpegErrorText(result));
        AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            decoder.frameDurationUs = std::max<int64_t>(1, 1000000LL * rate.den / rate.num);
        m_decoders.push_back(std::move(decoder));
    }

    Decoder* DecoderOf(int stream) {
        for (Decoder& decoder : m_decoders)
            if (decoder.stream == stream)
                return &decoder;
        return nullptr;
    }

    // One receive call; true when it produced a frame into out.
    bool Receive(Decoder& decoder, SourceFrame& out) {
        if (!out.frame) {
            out.frame.reset(ff().av_frame_alloc());
            if (!out.frame)
                throw Exception("Out of memory");
        } else {
            ff().av_frame_unref(out.frame.get());
        }
        AVFrame* frame = out.frame.get();
        const int result = ff().avcodec_receive_frame(decoder.context.get(), frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            decoder.pending = false;
            return false;
        }
        if (result < 0) { // a damaged frame: skipped, as the ffmpeg tool does
            ++decoder.errors;
            return false;
        }
        ++decoder.frames;
        int64_t timeUs = decoder.nextUs;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            timeUs =
                ff().av_rescale_q(frame->best_effort_timestamp, decoder.timeBase, AV_TIME_BASE_Q) - m_startUs;
        else if (timeUs == AV_NOPTS_VALUE)
            timeUs = 0;
        int64_t durationUs = 0;
        if (decoder.type == AVMEDIA_TYPE_AUDIO) {
            if (frame->sample_rate > 0)
                durationUs = static_cast<int64_t>(frame->nb_samples) * 1000000 / frame->sample_rate;
        } else {
            durationUs = frame->pkt_duration > 0
                             ? ff().av_rescale_q(frame->pkt_duration, decoder.timeBase, AV_TIME_BASE_Q)
                             : decoder.frameDurationUs;
        }
        decoder.nextUs = timeUs + durationUs;
        out.stream = decoder.stream;
        out.timeUs = timeUs;
        out.durationUs = durationUs;
        return true;
    }

    // The next packet of the file into m_packet; false at its end.
    bool NextPacket() {
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            throw StopRequested{};
        AVPacket* packet = m_packet.get();
        const int result = ff().av_read_frame(m_context.get(), packet);
        if (result == AVERROR_EOF)
            return false;
        if (result < 0) {
            if (m_stop && m_stop->load())
                throw StopRequested{};
            throw Exception(m_name + ": read error: " + FFmpegErrorText(result));
        }
        // A packet cut short by the end of the file: the file is truncated, whichever stream the packet
        // belongs to, so every task on the file fails alike.
        if ((packet->flags & AV_PKT_FLAG_CORRUPT) && m_context->pb && m_context->pb->eof_reached) {
            ff().av_packet_unref(packet);
            throw Exception(m_name + ": the file is truncated");
        }
        return true;
    }

    // Tells a decoder that its input has ended, once, so that it gives out what it holds.
    void SendEnd(Decoder& decoder) {
        if (!decoder.drained) {
            ff().avcodec_send_packet(decoder.context.get(), nullptr);
            decoder.drained = true;
        }
        decoder.pending = true;
    }

    // Hands a packet to its decoder, taking its data.
    void Send(Decoder& decoder, AVPacket* packet) {
        const int sent = ff().avcodec_send_packet(decoder.context.get(), packet);
        ff().av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN))
            ++decoder.errors;
        else
            decoder.pending = true;
    }

    void ReadPacket() {
        if (!m_waiting.empty()) { // packets read while the seek was tried
            PacketPtr packet = std::move(m_waiting.front());
            m_waiting.pop_front();
            if (Decoder* decoder = DecoderOf(packet->stream_index))
                Send(*decoder, packet.get());
            return;
        }
        if (!NextPacket()) {
            m_ended = true;
            for (Decoder& decoder : m_decoders)
                SendEnd(decoder);
            return;
        }
        AVPacket* packet = m_packet.get();
        Decoder* decoder = DecoderOf(packet->stream_index);
        if (!decoder) {
            ff().av_packet_unref(packet);
            return;
        }
        Send(*decoder, packet);
    }

    // A seek to 0 goes to the file's first packet: a seek to its start time would land on the last packet
    // decoded by then, after the first picture where pictures are decoded ahead of their time.
    int SeekTo(int64_t timeUs) {
        const int64_t target = timeUs + m_startUs - (timeUs > 0 ? 0 : kBeforeStartUs);
        return ff().avformat_seek_file(m_context.get(), -1, INT64_MIN, target, target, 0);
    }

    // A packet's decoding time on the input's timeline; AV_NOPTS_VALUE when it has none.
    int64_t DecodingTimeUs(const Decoder& decoder, const AVPacket& packet) const {
        const int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        if (time == AV_NOPTS_VALUE)
            return AV_NOPTS_VALUE;
        return ff().av_rescale_q(time, decoder.timeBase, AV_TIME_BASE_Q) - m_startUs;
    }

    // Decodes the picture streams from where the input was sought until each has given its first picture
    // (kept for Read), or the input has ended; the other streams' packets wait for Read, undecoded. True when
    // every picture stream starts at or before timeUs, or there is none.
    bool PicturesStartBy(int64_t timeUs) {
        for (;;) {
            bool waiting = false;
            for (Decoder& decoder : m_decoders) {
                if (decoder.type != AVMEDIA_TYPE_VIDEO)
                    continue;
                while (decoder.frames == 0 && decoder.pending) {
                    SourceFrame frame;
                    if (Receive(decoder, frame))
                        m_decoded.push_back(std::move(frame));
                }
                waiting = waiting || (decoder.frames == 0 && !decoder.drained);
            }
            if (!waiting)
                break;
            if (!NextPacket()) {
                // The end: what the picture decoders hold comes out.
                for (Decoder& decoder : m_decoders)
                    if (decoder.type == AVMEDIA_TYPE_VIDEO)
                        SendEnd(decoder);
                continue;
            }
            AVPacket* packet = m_packet.get();
            Decoder* decoder = DecoderOf(packet->stream_index);
            if (!decoder) {
                ff().av_packet_unref(packet);
            } else if (decoder->type == AVMEDIA_TYPE_VIDEO) {
                // A decoder starts at a key frame: past the point without one, the pictures start too late,
                // and the rest of the stretch need not be read.
                if (packet->flags & AV_PKT_FLAG_KEY) {
                    decoder->keySeen = true;
                } else if (!decoder->keySeen && decoder->frames == 0 &&
                           DecodingTimeUs(*decoder, *packet) > timeUs) {
                    ff().av_packet_unref(packet);
                    return false;
                }
                Send(*decoder, packet);
            } else {
                PacketPtr waiting(ff().av_packet_alloc());
                if (!waiting)
                    throw Exception("Out of memory");
                ff().av_packet_move_ref(waiting.get(), packet);
                m_waiting.push_back(std::move(waiting));
            }
        }
        for (const SourceFrame& frame : m_decoded)
            if (frame.timeUs > timeUs)
                return false;
        for (const Decoder& decoder : m_decoders)
            if (decoder.type == AVMEDIA_TYPE_VIDEO && decoder.frames == 0)
                return false;
        return true;
    }

    // After a seek: what was read and decoded before it is dropped, and the decoders start afresh.
    void Restart() {
        m_decoded.clear();
        m_waiting.clear();
        for (Decoder& decoder : m_decoders) {
            ff().avcodec_flush_buffers(decoder.context.get());
            decoder.nextUs = AV_NOPTS_VALUE;
            decoder.pending = false;
            decoder.frames = 0;
            decoder.errors = 0;
            decoder.drained = false;
            decoder.keySeen = false;
        }
    }

    std::string m_name;
    const std::atomic<bool>* m_stop;
    FormatInputPtr m_context;
    PacketPtr m_packet;
    std::vector<Decoder> m_decoders;
    std::deque<SourceFrame> m_decoded; // first pictures decoded while the seek was tried
    std::deque<PacketPtr> m_waiting;   // other packets read meanwhile
    int64_t m_startUs = 0;
    bool m_ended = false;
};

} // namespace

std::shared_ptr<const ProbedInput> ProbeInput(const std::string& fileName, const InputSettings& settings) {
    if (settings.IsWaveInput())
        return ProbeWaveInput(fileName, settings);
    if (settings.sampleRate > 0 || settings.channels > 0)
        throw Exception("Options 'ar' and 'ac' of an input are only supported with -f waveinput");
    auto input = std::make_shared<ProbedInput>();
    input->fileName = fileName;
    input->settings = settings;
    FormatInputPtr context = OpenFormat(*input, nullptr);
    input->formatName = context->iformat->name;
    input->durationUs = context->duration != AV_NOPTS_VALUE && context->duration > 0 ? context->duration : -1;
    input->startUs = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* st = context->streams[i];
        ProbedStream stream;
        stream.index = static_cast<int>(i);
        stream.type = st->codecpar->codec_type;
        if (stream.type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            stream.type = AVMEDIA_TYPE_ATTACHMENT;
        AVCodecParameters* parameters = ff().avcodec_parameters_alloc();
        if (!parameters)
            throw Exception("Out of memory");
        CodecParametersPtr owned(parameters, CodecParametersDeleter{});
        if (ff().avcodec_parameters_copy(parameters, st->codecpar) < 0)
            throw Exception("Out of memory");
        stream.parameters = owned;
        stream.timeBase = st->time_base;
        if (stream.type == AVMEDIA_TYPE_VIDEO) {
            stream.frameRate = ff().av_guess_frame_rate(context.get(), st, nullptr);
            if (stream.frameRate.num <= 0 || stream.frameRate.den <= 0)
                stream.frameRate = AVRational{0, 1};
            stream.turn = PictureTurnOf(st);
        }
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            stream.durationUs = ff().av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
        input->streams.push_back(stream);
    }
    return input;
}

std::unique_ptr<FrameSource> OpenFrameSource(const ProbedInput& input, const std::vector<int>& streams,
                                             const std::atomic<bool>* stop) {
    if (input.IsWaveInput())
        return OpenWaveInput(input, stop);
    return std::make_unique<MediaInput>(input, streams, stop);
}

} // namespace encoder
