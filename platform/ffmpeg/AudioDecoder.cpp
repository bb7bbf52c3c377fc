#include "platform/ffmpeg/AudioDecoder.h"

#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/SampleRate.h"
#include "platform/ffmpeg/SoundPlacement.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace decoding {

AudioDecoder::AudioDecoder(Demuxer& file, std::string& error)
    : m_file(file), m_error(error), m_decoder(file, error) {}

AudioDecoder::~AudioDecoder() {
    if (FFmpegLibrariesLoaded())
        Close();
    else
        Abandon();
}

int AudioDecoder::Read(uint8_t* buffer, int count) {
    if (!m_file.IsOpen())
        return -1;
    if (m_seeksSeen != m_file.SeekCount())
        DropAfterSeek();
    if (m_silence == 0 && m_length == m_offset && !Fill())
        return -1;
    if (m_silence > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(m_silence, std::max(0, count)));
        if (buffer && n > 0) {
            std::memset(buffer, SilenceByte(), n);
            m_silence -= static_cast<int64_t>(n);
        }
        return static_cast<int>(n);
    }
    const size_t held = m_length - m_offset;
    const size_t n = std::min(held, static_cast<size_t>(std::max(0, count)));
    if (buffer && n > 0) {
        std::memcpy(buffer, m_bytes.data() + m_offset, n);
        m_offset += n;
    }
    return static_cast<int>(n);
}

void AudioDecoder::Close() {
    m_decoder.Close();
    m_frame.reset();
    ClearResampler();
    m_offset = m_length = 0;
    m_silence = 0;
    m_position = m_written = 0;
    m_placed = false;
    m_atStart = true;
    m_frameHeld = false;
    m_failed = false;
    m_seeksSeen = m_file.SeekCount();
}

void AudioDecoder::Abandon() {
    m_decoder.Abandon();
    (void)m_frame.release();
    (void)m_resampler.release();
    m_resamplerLayout = AVChannelLayout{}; // let go like the rest
    m_resamplerRate = 0;
    m_resamplerFormat = -1;
    m_offset = m_length = 0;
    m_silence = 0;
    m_position = m_written = 0;
    m_placed = false;
    m_atStart = true;
    m_frameHeld = false;
    m_failed = false;
}

// The converted sound is always interleaved, whatever planar format was asked for.
AVSampleFormat AudioDecoder::OutputFormat() const {
    return ff().av_get_packed_sample_fmt(static_cast<AVSampleFormat>(m_sampleFormat));
}

uint8_t AudioDecoder::SilenceByte() const {
    return OutputFormat() == AV_SAMPLE_FMT_U8 ? 0x80 : 0;
}

int AudioDecoder::FrameBytes() const {
    return m_channels * ff().av_get_bytes_per_sample(OutputFormat());
}

// Where the frame's time stamp puts its first sample, counted from the file's start as every operation counts
// its inputs' times; none for a frame without a stamp.
std::optional<int64_t> AudioDecoder::StampedPosition(const AVFrame* frame) const {
    const AVStream* stream = m_file.Stream(m_decoder.StreamIndex());
    if (!stream || frame->best_effort_timestamp == AV_NOPTS_VALUE)
        return std::nullopt;
    const int64_t us =
        ff().av_rescale_q(frame->best_effort_timestamp, stream->time_base, kMicroseconds) - m_file.StartUs();
    return ff().av_rescale(us, m_sampleRate, AV_TIME_BASE);
}

// Decides where the decoded frame goes. The first frame from the file's start goes at its stamp, so that a
// sound that starts after the picture is preceded by silence; the first after a seek starts the sound there.
// Later frames follow the running count unless their stamp lies too far from it (PlaceSound). When the frame
// does not follow on, or needs another conversion, what the resampler still holds is converted first, to go
// at its old place. False on a failure.
bool AudioDecoder::Place(const AVFrame* frame) {
    const std::optional<int64_t> stamped = StampedPosition(frame);
    const int64_t durationUs = m_file.FileInfo().Duration;
    const int64_t latest = durationUs > 0 ? ff().av_rescale(durationUs, m_sampleRate, AV_TIME_BASE) : -1;
    if (!m_placed) {
        m_placed = true;
        int64_t start = stamped.value_or(0);
        if (m_atStart) {
            // A damaged time stamp must not make a file's silence longer than the file itself.
            if (latest >= 0)
                start = std::min(start, latest);
            start = std::max<int64_t>(start, 0);
            m_written = 0;
            m_atStart = false;
        } else {
            m_written = start;
        }
        m_position = start;
        return true;
    }
    const int64_t held =
        m_resampler ? std::max<int64_t>(0, ff().swr_get_delay(m_resampler.get(), m_sampleRate)) : 0;
    const int64_t running = m_position + held;
    const int64_t placed = PlaceSound(running, stamped, m_sampleRate, 0, latest);
    if (placed == running && (!m_resampler || ResamplerMatches(frame)))
        return true;
    if (m_resampler) {
        int samples = 0;
        if (!Convert(nullptr, samples))
            return false;
        Emit(samples);
        ClearResampler();
    }
    if (placed != running)
        m_position = placed;
    return true;
}

// The samples just converted into m_bytes go at m_position: silence fills the way from where the sound
// handed out so far reaches, and what lies before that point (an overlap, or sound before the file's start)
// is cut away.
void AudioDecoder::Emit(int samples) {
    const int64_t start = m_position;
    const int64_t end = start + samples;
    m_position = end;
    const int64_t frameBytes = FrameBytes();
    if (start > m_written)
        m_silence += std::min(start - m_written, INT64_MAX / frameBytes) * frameBytes;
    const int64_t from = std::min(std::max(start, m_written), end);
    m_offset = static_cast<size_t>(from - start) * static_cast<size_t>(frameBytes);
    m_written = std::max(m_written, end);
}

// Decodes sound until some converted bytes or silence are held. False at the end of the sound or on a
// failure.
bool AudioDecoder::Fill() {
    if (m_failed)
        return false;
    if (!m_decoder.IsOpen() && !m_decoder.Open(m_file.FirstAudioStream())) {
        m_failed = true;
        return false;
    }
    if (!m_frame)
        m_frame.reset(ff().av_frame_alloc());
    if (!m_frame || FrameBytes() <= 0) {
        m_failed = true;
        return false;
    }
    while (m_silence == 0 && m_length == m_offset) {
        if (!m_frameHeld) {
            if (!m_decoder.Receive(m_frame.get())) {
                // The end of the stream: what the resampler still holds comes last.
                int samples = 0;
                if (m_decoder.Ended() && m_resampler && Convert(nullptr, samples) && samples > 0) {
                    Emit(samples);
                    continue;
                }
                m_failed = true;
                return false;
            }
            m_frameHeld = true;
            if (!Place(m_frame.get())) {
                m_failed = true;
                return false;
            }
            // The resampler's remainder, converted at its old place, goes before the frame.
            if (m_silence > 0 || m_length > m_offset)
                return true;
        }
        m_frameHeld = false;
        int samples = 0;
        const bool ok = ConfigureResampler(m_frame.get()) && Convert(m_frame.get(), samples);
        ff().av_frame_unref(m_frame.get());
        if (!ok) {
            m_failed = true;
            return false;
        }
        Emit(samples);
    }
    return true;
}

bool AudioDecoder::ResamplerMatches(const AVFrame* frame) const {
    return m_resampler && m_resamplerRate == frame->sample_rate && m_resamplerFormat == frame->format &&
           ff().av_channel_layout_compare(&m_resamplerLayout, &frame->ch_layout) == 0;
}

bool AudioDecoder::ConfigureResampler(const AVFrame* frame) {
    if (ResamplerMatches(frame))
        return true;
    ClearResampler();
    if (!UsableSampleRate(frame->sample_rate)) {
        m_error = UnusableSampleRateText(frame->sample_rate);
        return false;
    }
    AVChannelLayout inLayout{};
    if (frame->ch_layout.nb_channels > 0 && ff().av_channel_layout_check(&frame->ch_layout))
        ff().av_channel_layout_copy(&inLayout, &frame->ch_layout);
    else
        ff().av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
    AVChannelLayout outLayout{};
    ff().av_channel_layout_default(&outLayout, m_channels);
    SwrContext* swr = nullptr;
    int ret =
        ff().swr_alloc_set_opts2(&swr, &outLayout, OutputFormat(), m_sampleRate, &inLayout,
                                 static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    SwrPtr owner(swr);
    ff().av_channel_layout_uninit(&outLayout);
    if (ret >= 0 && inLayout.nb_channels == 1 && m_channels > 1) {
        // A mono source plays at full level on every output channel (the default mix would lower it by
        // 3 dB, so mono music would come out quieter than the same music in stereo).
        const std::vector<double> matrix(static_cast<size_t>(m_channels), 1.0);
        ret = ff().swr_set_matrix(swr, matrix.data(), 1);
    }
    if (ret >= 0)
        ret = ff().swr_init(swr);
    if (ret < 0) {
        ff().av_channel_layout_uninit(&inLayout);
        m_error = FFmpegErrorText(ret);
        return false;
    }
    m_resampler = std::move(owner);
    m_resamplerLayout = inLayout; // takes over the copy
    m_resamplerRate = frame->sample_rate;
    m_resamplerFormat = frame->format;
    return true;
}

// Converts frame (or, with nullptr, what the resampler still holds) into m_bytes; samples tells how many
// came out.
bool AudioDecoder::Convert(const AVFrame* frame, int& samples) {
    const int inSamples = frame ? frame->nb_samples : 0;
    const int capacity = ff().swr_get_out_samples(m_resampler.get(), inSamples);
    if (capacity < 0) {
        m_error = FFmpegErrorText(capacity);
        return false;
    }
    const int frameBytes = m_channels * ff().av_get_bytes_per_sample(OutputFormat());
    if (frameBytes <= 0) {
        m_error = FFmpegErrorText(AVERROR(EINVAL));
        return false;
    }
    const size_t needed = static_cast<size_t>(capacity) * static_cast<size_t>(frameBytes);
    if (m_bytes.size() < needed)
        m_bytes.resize(needed);
    uint8_t* out[1] = {m_bytes.data()};
    const int converted =
        ff().swr_convert(m_resampler.get(), out, capacity,
                         frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
    if (converted < 0) {
        m_error = FFmpegErrorText(converted);
        return false;
    }
    m_offset = 0;
    m_length = static_cast<size_t>(converted) * static_cast<size_t>(frameBytes);
    samples = converted;
    return true;
}

// The file was repositioned: the sound goes on from the new place, and nothing of the old one (converted
// bytes, samples held by the decoder or the resampler, the end reached) carries over.
void AudioDecoder::DropAfterSeek() {
    m_seeksSeen = m_file.SeekCount();
    m_decoder.Flush();
    m_offset = m_length = 0;
    m_silence = 0;
    m_placed = false;
    m_atStart = false;
    if (m_frameHeld && m_frame)
        ff().av_frame_unref(m_frame.get());
    m_frameHeld = false;
    m_failed = false;
    ClearResampler();
}

void AudioDecoder::ClearResampler() {
    m_resampler.reset();
    ff().av_channel_layout_uninit(&m_resamplerLayout);
    m_resamplerRate = 0;
    m_resamplerFormat = -1;
}

} // namespace decoding
