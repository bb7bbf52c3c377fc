/*
 * Encodes one output audio stream. Each pushed frame is converted by a resampler to the encoder's
 * format, rate and layout, then placed on the output timeline, which is counted in samples at the
 * output rate. The samples gather in a FIFO, and frames of the encoder's size are cut from it and
 * encoded, on their own thread when settings ask for one. m_nextPosition is where the resampler's
 * next output goes and m_written is how far the timeline is filled; gaps become silence, overlaps
 * are cut, and only samples inside the window [m_windowStart, m_windowEnd) reach the FIFO. Call
 * Push for each frame of a part, EndPart after each part, PadTo to extend with silence, and Finish
 * once at the end.
 */
#include "platform/ffmpeg/AudioEncoder.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/EncoderCommon.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/SampleRate.h"
#include "platform/ffmpeg/SoundPlacement.h"

#include <algorithm>
#include <cstdlib>

namespace encoder {

namespace {

// The rate nearest the wanted one among those the encoder and the container both take. Throws when they
// have none in common: the output cannot hold the encoder's sound at all.
int ChooseSampleRate(const AVCodec* codec, const AudioSettings& settings, int wanted) {
    // An empty container list puts no limit on the rates the encoder lists.
    const std::vector<int>& containerRates = settings.containerRates;
    std::vector<int> rates;
    if (codec->supported_samplerates) {
        for (const int* r = codec->supported_samplerates; *r != 0; ++r)
            if (containerRates.empty() ||
                std::find(containerRates.begin(), containerRates.end(), *r) != containerRates.end())
                rates.push_back(*r);
        // Throws only when the encoder lists rates and none of them is in the container's list.
        if (rates.empty())
            throw Exception("The container '" + settings.containerName +
                            "' cannot hold sound of the encoder '" + codec->name +
                            "' at any sample rate the encoder writes");
    } else {
        // The encoder lists no rates, so the container's list is used; when that is empty too, the
        // wanted rate is returned unchanged.
        rates = containerRates;
    }
    if (rates.empty())
        return wanted;
    // Nearest by absolute difference, and a tie keeps the earlier rate: with {44100, 48000},
    // wanting 47000 gives 48000 (1000 against 2900), wanting 46050 gives 44100 (1950 each).
    int best = rates.front();
    for (int rate : rates)
        if (std::abs(rate - wanted) < std::abs(best - wanted))
            best = rate;
    return best;
}

// The layout to encode: the wanted one when the encoder takes it, else one of the same channel count, else
// the encoder's first.
void ChooseLayout(const AVCodec* codec, const AVChannelLayout& wanted, AVChannelLayout& chosen) {
    if (codec->ch_layouts) {
        const AVChannelLayout* sameCount = nullptr;
        // The encoder's list ends with an entry of 0 channels.
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
            if (ff().av_channel_layout_compare(l, &wanted) == 0) {
                ff().av_channel_layout_copy(&chosen, l);
                return;
            }
            // Only the first layout with the wanted channel count is remembered, as a fallback if
            // no exact match follows.
            if (!sameCount && l->nb_channels == wanted.nb_channels)
                sameCount = l;
        }
        // For example, wanting 5.1 from an encoder with only mono and stereo gives its first
        // listed layout.
        ff().av_channel_layout_copy(&chosen, sameCount ? sameCount : &codec->ch_layouts[0]);
        return;
    }
    // An encoder that lists no layouts takes the wanted one as it is.
    ff().av_channel_layout_copy(&chosen, &wanted);
}

// A layout the resampler accepts: an unordered one becomes the default of its channel count.
void UsableLayout(const AVChannelLayout& layout, AVChannelLayout& usable) {
    // av_channel_layout_check gives 0 for an invalid layout; both that and an unordered layout
    // become the default for their count, with at least 1 channel.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || ff().av_channel_layout_check(&layout) == 0)
        ff().av_channel_layout_default(&usable, std::max(1, layout.nb_channels));
    else
        ff().av_channel_layout_copy(&usable, &layout);
}

} // namespace

// Throws Exception on any failure; the frame and packet allocated in the initializer are checked
// together with the context.
AudioEncoder::AudioEncoder(Muxer& muxer, const AudioSettings& settings, const AVCodecParameters& input)
    : m_muxer(muxer), m_frame(ff().av_frame_alloc()), m_packet(ff().av_packet_alloc()) {
    const AVCodec* codec = settings.codec;
    m_context.reset(ff().avcodec_alloc_context3(codec));
    if (!m_context || !m_frame || !m_packet)
        throw Exception("Out of memory");
    AVCodecContext* context = m_context.get();

    context->sample_fmt = ChooseFormat(codec->sample_fmts, AV_SAMPLE_FMT_NONE,
                                       static_cast<AVSampleFormat>(input.format), AV_SAMPLE_FMT_S16);
    // An input without a rate counts as 44100 Hz, and a rate above 0 in the settings wins over the
    // input's.
    const int inputRate = input.sample_rate > 0 ? input.sample_rate : 44100;
    context->sample_rate =
        ChooseSampleRate(codec, settings, settings.sampleRate > 0 ? settings.sampleRate : inputRate);
    AVChannelLayout wanted{};
    // A channel count asked for that differs from the input's gives the default layout of that
    // count; otherwise the input's own layout is used, made usable.
    if (settings.channels > 0 && settings.channels != input.ch_layout.nb_channels)
        ff().av_channel_layout_default(&wanted, settings.channels);
    else
        UsableLayout(input.ch_layout, wanted);
    ChooseLayout(codec, wanted, context->ch_layout);
    // ChooseLayout copied what it needed into the context, so this temporary is freed.
    ff().av_channel_layout_uninit(&wanted);
    // A time base of one sample makes frame pts plain sample counts.
    context->time_base = AVRational{1, context->sample_rate};
    // The lambda describes the settings, for example "48000 Hz, 2 channels, 128000 bit/s".
    OpenEncoder(context, codec, settings.bitRate, settings.qscale, muxer.NeedsGlobalHeader(), [context] {
        return std::to_string(context->sample_rate) + " Hz, " +
               std::to_string(context->ch_layout.nb_channels) + " channels" +
               (context->bit_rate > 0 ? ", " + std::to_string(context->bit_rate) + " bit/s" : "");
    });

    // The encoder's fixed frame size, or 1024 when it gives none or accepts frames of any size.
    m_frameSize = context->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
                      ? context->frame_size
                      : 1024;
    // Starts with room for two frames; av_audio_fifo_write grows the FIFO when more is written.
    m_fifo.reset(
        ff().av_audio_fifo_alloc(context->sample_fmt, context->ch_layout.nb_channels, 2 * m_frameSize));
    if (!m_fifo)
        throw Exception("Out of memory");
    // The window in samples; an end below 0 becomes -1, meaning no end.
    m_windowStart = ToSamples(settings.startUs);
    m_windowEnd = settings.endUs >= 0 ? ToSamples(settings.endUs) : -1;
    // The stream index is put on every packet in EncodeNow.
    m_stream = muxer.AddStream(context);
    // A few frames in hand are enough to keep the encoder busy; the bound keeps memory flat.
    if (settings.ownThread)
        m_thread = std::make_unique<FrameEncodeThread>([this](AVFrame* frame) { EncodeNow(frame); }, 16,
                                                       "tunelay-audio");
}

// The only member that is not freed on its own.
AudioEncoder::~AudioEncoder() {
    ff().av_channel_layout_uninit(&m_resamplerLayout);
}

// For example 1.5 s at 48000 Hz gives 72000 samples.
int64_t AudioEncoder::ToSamples(int64_t timeUs) const {
    return ff().av_rescale(timeUs, m_context->sample_rate, 1000000);
}

int64_t AudioEncoder::EndUs() const {
    return ff().av_rescale(m_written, 1000000, m_context->sample_rate);
}

// Without a window end this is never true.
bool AudioEncoder::Done() const {
    return m_windowEnd >= 0 && m_written >= m_windowEnd;
}

// The comparison uses the usable form of the layout, so an unordered input compares equal to its
// default layout.
void AudioEncoder::ConfigureResampler(const AVFrame* frame) {
    AVChannelLayout layout{};
    UsableLayout(frame->ch_layout, layout);
    if (m_resampler && m_resamplerFormat == frame->format && m_resamplerRate == frame->sample_rate &&
        ff().av_channel_layout_compare(&m_resamplerLayout, &layout) == 0) {
        ff().av_channel_layout_uninit(&layout);
        return;
    }
    // The input changed its layout within a part: finish with the old conversion, then go on without a gap.
    DrainResampler();
    if (!UsableSampleRate(frame->sample_rate)) {
        ff().av_channel_layout_uninit(&layout);
        throw Exception(UnusableSampleRateText(frame->sample_rate));
    }
    AVCodecContext* context = m_context.get();
    SwrContext* resampler = nullptr;
    int result = ff().swr_alloc_set_opts2(
        &resampler, &context->ch_layout, context->sample_fmt, context->sample_rate, &layout,
        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // Owned before swr_init, so a failed setup is still freed.
    m_resampler.reset(resampler);
    if (result >= 0)
        result = ff().swr_init(resampler);
    if (result < 0) {
        ff().av_channel_layout_uninit(&layout);
        throw Exception("Cannot convert audio of " + std::to_string(frame->sample_rate) +
                        " Hz: " + FFmpegErrorText(result));
    }
    // m_resamplerLayout takes over the layout without copying it, so it is not freed here.
    ff().av_channel_layout_uninit(&m_resamplerLayout);
    m_resamplerLayout = layout;
    m_resamplerFormat = frame->format;
    m_resamplerRate = frame->sample_rate;
}

// Frames after Done and frames without samples are ignored.
void AudioEncoder::Push(const AVFrame* frame, int64_t timeUs, int64_t partStartUs, int64_t partEndUs) {
    if (Done() || frame->nb_samples <= 0)
        return;
    // The first frame of a part starts at its own time; later frames follow on from the running
    // count.
    if (!m_partStarted) {
        m_nextPosition = ToSamples(timeUs);
        m_partStarted = true;
    }
    ConfigureResampler(frame);
    // The frame's first sample comes out of the resampler after what it still holds.
    const int64_t held = std::max<int64_t>(0, ff().swr_get_delay(m_resampler.get(), m_context->sample_rate));
    const int64_t running = m_nextPosition + held;
    // PlaceSound gets the running count, the stamp in samples (none without a stamp) and the
    // part's bounds (-1 for no end); a result equal to running means the frame follows on.
    const int64_t placed = PlaceSound(
        running, timeUs != AV_NOPTS_VALUE ? std::optional(ToSamples(timeUs)) : std::nullopt,
        m_context->sample_rate, ToSamples(partStartUs), partEndUs >= 0 ? ToSamples(partEndUs) : -1);
    if (placed != running) {
        // A gap or an overlap in the time stamps: what the resampler holds goes at its old place, then the
        // frame goes where its stamp says (Append fills the gap with silence or cuts the overlap away).
        DrainResampler();
        m_nextPosition = placed;
        // DrainResampler dropped the resampler, so a new one is made for this frame.
        ConfigureResampler(frame);
    }
    const AVCodecContext* context = m_context.get();
    // An upper bound on the output for this frame plus what is held.
    const int capacity = ff().swr_get_out_samples(m_resampler.get(), frame->nb_samples);
    if (capacity < 0)
        throw Exception("Cannot convert audio: " + FFmpegErrorText(capacity));
    const bool planar = ff().av_sample_fmt_is_planar(context->sample_fmt);
    const int channels = context->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    // Planar formats get one plane per channel, packed ones a single plane: stereo float planar
    // with capacity 1024 gives 2 planes of 4096 bytes, stereo S16 packed gives one plane of 4096.
    const size_t planeBytes = static_cast<size_t>(capacity) *
                              ff().av_get_bytes_per_sample(context->sample_fmt) * (planar ? 1 : channels);
    // The buffer only grows and is reused across calls.
    if (m_buffer.size() < planeBytes * planes)
        m_buffer.resize(planeBytes * planes);
    m_planes.resize(planes);
    for (int p = 0; p < planes; ++p)
        m_planes[p] = m_buffer.data() + planeBytes * p;
    const int converted =
        ff().swr_convert(m_resampler.get(), m_planes.data(), capacity,
                         const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0)
        throw Exception("Cannot convert audio: " + FFmpegErrorText(converted));
    Append(m_planes.data(), converted);
}

// After this the next Push restarts placement from its own time.
void AudioEncoder::EndPart() {
    DrainResampler();
    m_partStarted = false;
}

void AudioEncoder::DrainResampler() {
    if (m_resampler) {
        const AVCodecContext* context = m_context.get();
        // Without input, swr_get_out_samples bounds what the resampler can still put out.
        const int capacity = std::max(0, ff().swr_get_out_samples(m_resampler.get(), 0));
        if (capacity > 0) {
            const bool planar = ff().av_sample_fmt_is_planar(context->sample_fmt);
            const int channels = context->ch_layout.nb_channels;
            const int planes = planar ? channels : 1;
            const size_t planeBytes = static_cast<size_t>(capacity) *
                                      ff().av_get_bytes_per_sample(context->sample_fmt) *
                                      (planar ? 1 : channels);
            if (m_buffer.size() < planeBytes * planes)
                m_buffer.resize(planeBytes * planes);
            m_planes.resize(planes);
            for (int p = 0; p < planes; ++p)
                m_planes[p] = m_buffer.data() + planeBytes * p;
            const int converted = ff().swr_convert(m_resampler.get(), m_planes.data(), capacity, nullptr, 0);
            if (converted > 0)
                Append(m_planes.data(), converted);
        }
        // Dropped even when nothing came out; the next ConfigureResampler makes a new one.
        m_resampler.reset();
        ff().av_channel_layout_uninit(&m_resamplerLayout);
        m_resamplerFormat = -1;
        m_resamplerRate = 0;
    }
}

// Only ever extends: a target at or before m_written adds nothing, and the silence is still
// clipped to the window.
void AudioEncoder::PadTo(int64_t timeUs) {
    const int64_t target = ToSamples(timeUs);
    if (target > m_written)
        AppendSilence(target - m_written);
}

// For example, with m_written 1500, start 1200 and 500 samples, the first 300 are cut as overlap
// and 200 are written; with m_written 1000 instead, 200 samples of silence come first and then all
// 500.
void AudioEncoder::Append(const uint8_t* const* data, int samples) {
    if (samples <= 0)
        return;
    const int64_t start = m_nextPosition;
    m_nextPosition += samples;
    if (start > m_written)
        AppendSilence(start - m_written);
    // Samples before m_written, before the window start or at or after the window end are skipped.
    int64_t from = std::max({start, m_written, m_windowStart});
    int64_t to = start + samples;
    if (m_windowEnd >= 0)
        to = std::min(to, m_windowEnd);
    if (from < to) {
        const AVCodecContext* context = m_context.get();
        const bool planar = ff().av_sample_fmt_is_planar(context->sample_fmt);
        const int channels = context->ch_layout.nb_channels;
        // The byte offset of the first kept sample inside each plane.
        const size_t offset = static_cast<size_t>(from - start) *
                              ff().av_get_bytes_per_sample(context->sample_fmt) * (planar ? 1 : channels);
        const int planes = planar ? channels : 1;
        m_shifted.resize(planes);
        for (int p = 0; p < planes; ++p)
            m_shifted[p] = const_cast<uint8_t*>(data[p]) + offset;
        if (ff().av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(m_shifted.data()),
                                     static_cast<int>(to - from)) < 0)
            throw Exception("Out of memory");
    }
    // m_written advances over the whole span even where the window cut it, so Done turns true once
    // the end is passed.
    m_written = std::max(m_written, start + samples);
    // Full frames are encoded as soon as the FIFO holds them.
    EncodeFrames(false);
}

// The timeline advances by the full count, but only the part inside the window is written.
void AudioEncoder::AppendSilence(int64_t samples) {
    int64_t from = std::max(m_written, m_windowStart);
    int64_t to = m_written + samples;
    if (m_windowEnd >= 0)
        to = std::min(to, m_windowEnd);
    m_written += samples;
    const AVCodecContext* context = m_context.get();
    const bool planar = ff().av_sample_fmt_is_planar(context->sample_fmt);
    const int channels = context->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    // Written in chunks of at most one frame, each encoded before the next: with m_written 0,
    // window start 500, 2000 samples and frame size 1024, 1500 samples go in as 1024 and 476.
    while (from < to) {
        const int chunk = static_cast<int>(std::min<int64_t>(to - from, m_frameSize));
        const size_t planeBytes = static_cast<size_t>(chunk) *
                                  ff().av_get_bytes_per_sample(context->sample_fmt) * (planar ? 1 : channels);
        std::vector<uint8_t> silence(planeBytes * planes);
        std::vector<uint8_t*> pointers(planes);
        for (int p = 0; p < planes; ++p)
            pointers[p] = silence.data() + planeBytes * p;
        // Writes the format's silence value, which is not 0 for unsigned 8-bit.
        ff().av_samples_set_silence(pointers.data(), 0, chunk, channels, context->sample_fmt);
        if (ff().av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(pointers.data()), chunk) < 0)
            throw Exception("Out of memory");
        from += chunk;
        EncodeFrames(false);
    }
}

// Without final only full frames are taken; with final the remainder is taken too.
void AudioEncoder::EncodeFrames(bool final) {
    const AVCodecContext* context = m_context.get();
    const bool smallLast = (context->codec->capabilities &
                            (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
    for (;;) {
        const int available = ff().av_audio_fifo_size(m_fifo.get());
        if (available <= 0 || (available < m_frameSize && !final))
            return;
        const int samples = std::min(available, m_frameSize);
        AVFrame* frame = m_frame.get();
        ff().av_frame_unref(frame);
        frame->format = context->sample_fmt;
        frame->sample_rate = context->sample_rate;
        // A short frame is padded up to the frame size when the encoder cannot take a small last
        // frame: 300 samples left of 1024 give 724 of silence after them.
        frame->nb_samples = samples < m_frameSize && !smallLast ? m_frameSize : samples;
        if (ff().av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
            ff().av_frame_get_buffer(frame, 0) < 0)
            throw Exception("Out of memory");
        if (frame->nb_samples > samples)
            ff().av_samples_set_silence(frame->extended_data, samples, frame->nb_samples - samples,
                                        context->ch_layout.nb_channels, context->sample_fmt);
        if (ff().av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->extended_data), samples) <
            samples)
            throw Exception("Out of memory");
        // pts counts every sample handed to the encoder, padding included, in the 1/rate time
        // base.
        frame->pts = m_encodedSamples;
        m_encodedSamples += frame->nb_samples;
        Encode(frame);
    }
}

// nullptr is passed on like a frame; it tells the encoder to flush.
void AudioEncoder::Encode(AVFrame* frame) {
    if (!m_thread) {
        EncodeNow(frame);
        return;
    }
    m_thread->PushReference(frame);
}

void AudioEncoder::EncodeNow(AVFrame* frame) {
    AVCodecContext* context = m_context.get();
    // Each packet gets this stream's index and is written in the encoder's time base.
    EncodeFrame(context, frame, m_packet.get(), "Audio", [this, context](AVPacket* packet) {
        packet->stream_index = m_stream;
        m_muxer.Write(packet, context->time_base);
    });
}

// The order matters: the resampler is drained, the rest of the FIFO is encoded including a short
// last frame, the encoder is flushed, and then the thread is finished and released.
void AudioEncoder::Finish() {
    EndPart();
    EncodeFrames(true);
    Encode(nullptr);
    if (m_thread) {
        m_thread->Finish();
        m_thread.reset();
    }
}

// Only drops the encoding thread, without encoding what is left.
void AudioEncoder::Halt() {
    m_thread.reset();
}

} // namespace encoder
