#include "platform/ffmpeg/VideoEncoder.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/EncoderCommon.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/FrameRate.h"
#include "platform/ffmpeg/ThreadName.h"

#include <algorithm>
#include <cstring>

namespace encoder {

namespace {

// A gap longer than this many frame slots is broken timing, not a picture that stays: it is not filled with
// repeats (the ffmpeg tool's limit).
constexpr int64_t kMaxRepeatedSlots = 3600 * 30;

std::string PixelFormatName(int format) {
    const char* name = ff().av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name ? name : "none";
}

} // namespace

struct VideoEncoder::Graph {
    FilterGraphPtr graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int width = 0;
    int height = 0;
    int format = AV_PIX_FMT_NONE;
    AVRational aspect{0, 1};
    PictureTurn turn;
};

VideoEncoder::VideoEncoder(Muxer& muxer, const VideoSettings& settings, const AVCodecParameters& input)
    : m_muxer(muxer), m_settings(settings), m_filtered(ff().av_frame_alloc()), m_held(ff().av_frame_alloc()),
      m_last(ff().av_frame_alloc()), m_packet(ff().av_packet_alloc()) {
    if (!m_filtered || !m_held || !m_last || !m_packet)
        throw Exception("Out of memory");
    const AVCodec* codec = settings.codec;
    if (input.width <= 0 || input.height <= 0)
        throw Exception("The input video has no picture size");
    const AVPixelFormat inputFormat =
        input.format != AV_PIX_FMT_NONE ? static_cast<AVPixelFormat>(input.format) : AV_PIX_FMT_YUV420P;
    const AVPixelFormat format =
        ChooseFormat(codec->pix_fmts, AV_PIX_FMT_NONE, inputFormat, AV_PIX_FMT_YUV420P);

    // The output size is what the filters make of the input's pictures, turned upright.
    std::string tail;
    if (settings.width > 0 && settings.height > 0)
        tail += ",scale=" + std::to_string(settings.width) + ":" + std::to_string(settings.height);
    tail += ",format=" + PixelFormatName(format);
    BuildGraph(input.width, input.height, inputFormat, input.sample_aspect_ratio, settings.turn, tail);

    m_context.reset(ff().avcodec_alloc_context3(codec));
    if (!m_context)
        throw Exception("Out of memory");
    AVCodecContext* context = m_context.get();
    context->width = ff().av_buffersink_get_w(m_graph->sink);
    context->height = ff().av_buffersink_get_h(m_graph->sink);
    context->pix_fmt = static_cast<AVPixelFormat>(ff().av_buffersink_get_format(m_graph->sink));
    context->sample_aspect_ratio = ff().av_buffersink_get_sample_aspect_ratio(m_graph->sink);
    context->framerate = settings.frameRate;
    context->time_base = AVRational{settings.frameRate.den, settings.frameRate.num};
    const ScopedThreadName poolName("tunelay-vencode"); // the encoder's own threads
    OpenEncoder(context, codec, settings.bitRate, settings.qscale, muxer.NeedsGlobalHeader(), [&] {
        return std::to_string(context->width) + "x" + std::to_string(context->height) + ", " +
               PixelFormatName(context->pix_fmt) + ", " + std::to_string(settings.frameRate.num) + "/" +
               std::to_string(settings.frameRate.den) + " fps";
    });
    m_stream = muxer.AddStream(context);
    // The encoder is the slowest stage: one picture waiting keeps it busy while the next ones are decoded and
    // filtered, and each picture queued costs its size in memory.
    if (settings.ownThread)
        m_thread = std::make_unique<FrameEncodeThread>([this](AVFrame* frame) { EncodeNow(frame); }, 1,
                                                       "tunelay-video");
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::BuildGraph(int width, int height, int format, AVRational aspect, const PictureTurn& turn,
                              const std::string& tail) {
    m_graph.reset();
    auto graph = std::make_unique<Graph>();
    graph->graph.reset(ff().avfilter_graph_alloc());
    if (!graph->graph)
        throw Exception("Out of memory");
    graph->width = width;
    graph->height = height;
    graph->format = format;
    graph->aspect = aspect.num > 0 && aspect.den > 0 ? aspect : AVRational{1, 1};
    graph->turn = turn;
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=" + std::to_string(format) +
                             ":time_base=1/1000000:pixel_aspect=" + std::to_string(graph->aspect.num) + "/" +
                             std::to_string(graph->aspect.den);
    AVFilterGraph* g = graph->graph.get();
    int result = ff().avfilter_graph_create_filter(&graph->source, ff().avfilter_get_by_name("buffer"), "in",
                                                   args.c_str(), nullptr, g);
    if (result >= 0)
        result = ff().avfilter_graph_create_filter(&graph->sink, ff().avfilter_get_by_name("buffersink"),
                                                   "out", nullptr, nullptr, g);
    if (result < 0)
        throw Exception("Cannot set up video filters: " + FFmpegErrorText(result));

    FilterInOutPtr outputs(ff().avfilter_inout_alloc());
    FilterInOutPtr inputs(ff().avfilter_inout_alloc());
    if (!outputs || !inputs)
        throw Exception("Out of memory");
    outputs->name = ff().av_strdup("in");
    outputs->filter_ctx = graph->source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = ff().av_strdup("out");
    inputs->filter_ctx = graph->sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // Turned first, so that -vf and the output size see the pictures as they are meant to be seen.
    const std::string turnFilters = turn.Filters();
    const std::string description = (turnFilters.empty() ? "" : turnFilters + ",") +
                                    (m_settings.filter.empty() ? std::string("null") : m_settings.filter) +
                                    tail;
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    result = ff().avfilter_graph_parse_ptr(g, description.c_str(), &in, &out, nullptr);
    ff().avfilter_inout_free(&in);
    ff().avfilter_inout_free(&out);
    if (result < 0)
        throw Exception("Invalid video filter '" + m_settings.filter + "': " + FFmpegErrorText(result));
    result = ff().avfilter_graph_config(g, nullptr);
    if (result < 0)
        throw Exception("Invalid video filter '" + m_settings.filter + "': " + FFmpegErrorText(result));
    m_graph = std::move(graph);
}

void VideoEncoder::Push(AVFrame* frame, int64_t timeUs, int64_t durationUs, const PictureTurn& turn) {
    if (m_done)
        return;
    m_endUs = std::max(m_endUs, timeUs + durationUs);
    const AVRational aspect = frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0
                                  ? frame->sample_aspect_ratio
                                  : AVRational{1, 1};
    const bool matches = m_graph && m_graph->width == frame->width && m_graph->height == frame->height &&
                         m_graph->format == frame->format && m_graph->aspect.num == aspect.num &&
                         m_graph->aspect.den == aspect.den && m_graph->turn == turn;
    if (!matches) {
        if (m_graph)
            EndPart();
        // Every later picture is brought to the output's size and pixel format.
        const AVCodecContext* context = m_context.get();
        BuildGraph(frame->width, frame->height, frame->format, aspect, turn,
                   ",scale=" + std::to_string(context->width) + ":" + std::to_string(context->height) +
                       ",format=" + PixelFormatName(context->pix_fmt));
    }
    frame->pts = timeUs;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    const int result = ff().av_buffersrc_add_frame_flags(m_graph->source, frame, 0);
    if (result < 0)
        throw Exception("Video filtering failed: " + FFmpegErrorText(result));
    Drain();
}

void VideoEncoder::Drain() {
    const AVRational timeBase = ff().av_buffersink_get_time_base(m_graph->sink);
    for (;;) {
        AVFrame* filtered = m_filtered.get();
        const int result = ff().av_buffersink_get_frame(m_graph->sink, filtered);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            throw Exception("Video filtering failed: " + FFmpegErrorText(result));
        if (filtered->pts != AV_NOPTS_VALUE)
            filtered->pts = ff().av_rescale_q(filtered->pts, timeBase, AV_TIME_BASE_Q);
        Emit(filtered);
        ff().av_frame_unref(filtered);
    }
}

void VideoEncoder::Emit(AVFrame* frame) {
    if (m_done)
        return;
    const int64_t timeUs = frame->pts != AV_NOPTS_VALUE ? frame->pts : 0;
    const int64_t index = SlotOf(timeUs);
    // A picture before the window's end whose nearest slot begins at or after it is not in the window either.
    if (m_settings.endUs >= 0 && (timeUs >= m_settings.endUs || index >= EndSlot())) {
        OpenOnHeld();
        m_done = true;
        return;
    }
    if (index < 0) {
        // Before the window: the last such picture is what the window opens on.
        ff().av_frame_unref(m_held.get());
        ff().av_frame_move_ref(m_held.get(), frame);
        return;
    }
    if (index > 0)
        OpenOnHeld();
    ff().av_frame_unref(m_held.get());
    if (index <= m_lastIndex) // two pictures for one frame slot: the first one stays
        return;
    RepeatUntil(index);
    EncodeAt(frame, index);
}

// The window's first slot shows the last picture before it, when no picture of its own comes there.
void VideoEncoder::OpenOnHeld() {
    if (m_lastIndex < 0 && m_held->buf[0])
        EncodeAt(m_held.get(), 0);
}

// The frame slot nearest to a time on the timeline, counted from the window's start.
int64_t VideoEncoder::SlotOf(int64_t timeUs) const {
    const AVRational timeBase = m_context->time_base;
    return FrameSlot(timeUs - m_settings.startUs, AVRational{timeBase.den, timeBase.num});
}

// The first frame slot that begins at or after the window's end.
int64_t VideoEncoder::EndSlot() const {
    const AVCodecContext* context = m_context.get();
    const double slots = static_cast<double>(m_settings.endUs - m_settings.startUs) * context->time_base.den /
                         (static_cast<double>(context->time_base.num) * 1e6);
    return static_cast<int64_t>(std::ceil(slots - 1e-9));
}

void VideoEncoder::EncodeAt(AVFrame* frame, int64_t slot) {
    if (m_settings.constantRate && frame != m_last.get()) {
        ff().av_frame_unref(m_last.get());
        if (ff().av_frame_ref(m_last.get(), frame) < 0)
            throw Exception("Out of memory");
    }
    frame->pts = slot;
    Encode(frame);
    m_lastIndex = slot;
}

// At a constant rate the picture written last stays shown until the next one: it is written again for every
// slot before the given one.
void VideoEncoder::RepeatUntil(int64_t slot) {
    if (!m_settings.constantRate || m_lastIndex < 0 || !m_last->buf[0])
        return;
    if (slot - m_lastIndex - 1 > kMaxRepeatedSlots)
        return;
    while (m_lastIndex + 1 < slot)
        EncodeAt(m_last.get(), m_lastIndex + 1);
}

void VideoEncoder::Encode(AVFrame* frame) {
    if (!m_thread) {
        EncodeNow(frame);
        return;
    }
    m_thread->PushReference(frame);
}

void VideoEncoder::EncodeNow(AVFrame* frame) {
    AVCodecContext* context = m_context.get();
    if (frame) {
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        // A fixed-quality encoder takes its quantizer from each picture, as the ffmpeg tool hands it over.
        if (context->flags & AV_CODEC_FLAG_QSCALE)
            frame->quality = context->global_quality;
    }
    EncodeFrame(context, frame, m_packet.get(), "Video", [this, context](AVPacket* packet) {
        size_t size = 0;
        const uint8_t* stats = ff().av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
        if (stats && size >= 4) {
            int32_t quality = 0;
            std::memcpy(&quality, stats, sizeof quality);
            if (quality > 0) // packets that carry no picture report none
                m_quality = static_cast<float>(quality) / FF_QP2LAMBDA;
        }
        if (packet->duration <= 0)
            packet->duration = 1;
        packet->stream_index = m_stream;
        ++m_framesWritten;
        m_muxer.Write(packet, context->time_base);
    });
}

void VideoEncoder::EndPart() {
    if (!m_graph)
        return;
    const int result = ff().av_buffersrc_add_frame_flags(m_graph->source, nullptr, 0);
    if (result >= 0)
        Drain();
    m_graph.reset();
}

void VideoEncoder::Finish() {
    EndPart();
    // The pictures ended before the window's first slot: the last of them opens it if it is still shown
    // there.
    if (!m_done && m_endUs > m_settings.startUs)
        OpenOnHeld();
    // The last picture is shown to its own end, or to the window's.
    if (m_endUs >= 0) {
        const int64_t end = m_settings.endUs >= 0 ? std::min(m_endUs, m_settings.endUs) : m_endUs;
        RepeatUntil(SlotOf(end));
    }
    Encode(nullptr);
    if (m_thread) {
        m_thread->Finish();
        m_thread.reset();
    }
}

void VideoEncoder::Halt() {
    m_thread.reset();
}

} // namespace encoder
