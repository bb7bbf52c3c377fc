/*
 * Serves a wave input as audio frames: ProbeWaveInput checks that the adapter is live and
 * describes one PCM stream from the input options, and OpenWaveInput makes a WaveInputReader that,
 * on each Read, asks the adapter's OnReadWaveData for a block of bytes. The bytes collect in a
 * carry buffer until at least one whole sample frame is there. Whole sample frames go out as one
 * AVFrame, timed by the bytes delivered before them, and a trailing partial frame waits for the
 * next read. A negative handler result ends the input; the stop flag, a vanished adapter or an
 * oversized result throw.
 */
#include "platform/ffmpeg/WaveInputReader.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/WaveInput.h"

#include <cstring>

namespace encoder {

namespace {

// Any other name, an empty one included, gives signed 16-bit samples.
AVSampleFormat SampleFormatOf(const std::string& name) {
    if (name == "u8")
        return AV_SAMPLE_FMT_U8;
    if (name == "s32")
        return AV_SAMPLE_FMT_S32;
    return AV_SAMPLE_FMT_S16;
}

AVCodecID PcmCodecOf(AVSampleFormat format) {
    switch (format) {
    case AV_SAMPLE_FMT_U8:
        return AV_CODEC_ID_PCM_U8;
    case AV_SAMPLE_FMT_S32:
        return AV_CODEC_ID_PCM_S32LE;
    default:
        return AV_CODEC_ID_PCM_S16LE;
    }
}

class WaveInputReader : public FrameSource {
public:
    // m_buffer holds 1024 sample frames. For s16 stereo the block align is 2 x 2 = 4, so each read
    // asks for 4096 bytes.
    WaveInputReader(const ProbedInput& input, const std::atomic<bool>* stop)
        : m_name(input.fileName), m_stop(stop), m_format(SampleFormatOf(input.settings.sampleFormat)),
          m_sampleRate(input.settings.sampleRate), m_channels(input.settings.channels),
          m_bytesPerSample(ff().av_get_bytes_per_sample(m_format)),
          m_blockAlign(m_bytesPerSample * m_channels), m_buffer(static_cast<size_t>(m_blockAlign) * 1024) {}

    bool Read(SourceFrame& out) override {
        while (!m_ended) {
            if (m_stop && m_stop->load(std::memory_order_relaxed))
                throw StopRequested{};
            // Looked up at every read: an adapter freed during the run ends the input instead of being used.
            TWaveInputAdapter* adapter = FindWaveInput(m_name);
            if (!adapter)
                throw Exception("waveinput: the wave input '" + m_name + "' no longer exists");
            if (!adapter->OnReadWaveData)
                throw Exception("waveinput: the wave input '" + m_name + "' has no read handler");
            TInputWaveInfo info;
            info.RequestedBytes = static_cast<int32_t>(m_buffer.size());
            info.SampleRate = m_sampleRate;
            info.Channels = m_channels;
            info.BytesPerSample = m_bytesPerSample;
            info.BytesDelivered = m_delivered;
            const int32_t result = adapter->OnReadWaveData(*adapter, m_buffer.data(), &info);
            if (result < 0) {
                m_ended = true;
                break;
            }
            if (result > info.RequestedBytes)
                throw Exception("waveinput: the read handler returned " + std::to_string(result) +
                                " bytes, more than the " + std::to_string(info.RequestedBytes) +
                                " requested");
            // A handler that returns 0 is simply called again, with the stop flag checked before
            // each call.
            if (result == 0)
                continue;
            // The packet's time, as the wave input defines it: from the bytes delivered before its first
            // whole sample frame.
            const int64_t firstByte = m_delivered - static_cast<int64_t>(m_carry.size());
            m_delivered += result;
            m_carry.insert(m_carry.end(), m_buffer.begin(), m_buffer.begin() + result);
            // With a block align of 4, 2 carried bytes plus 4096 new ones make 4098 bytes. That
            // gives 1024 samples, and 2 bytes stay in m_carry.
            const int samples = static_cast<int>(m_carry.size() / m_blockAlign);
            if (samples == 0)
                continue;
            MakeFrame(out, samples);
            // For s16 stereo at 44100 Hz and firstByte 176400: (1000000 / 2) x 176400 / (44100 x
            // 2) = 1000000 µs. Dividing by the bytes per sample first keeps the product small, and
            // it is exact for 1, 2 and 4.
            out.timeUs =
                (1000000 / m_bytesPerSample) * firstByte / (static_cast<int64_t>(m_sampleRate) * m_channels);
            // Truncated to whole microseconds, so 1024 samples at 44100 Hz give 23219.
            out.durationUs = static_cast<int64_t>(samples) * 1000000 / m_sampleRate;
            m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<ptrdiff_t>(samples) * m_blockAlign);
            return true;
        }
        return false;
    }

private:
    // The caller's frame is reused: unref drops its old buffers before new ones are allocated. All
    // three formats are packed, so data[0] takes the interleaved bytes of every channel.
    void MakeFrame(SourceFrame& out, int samples) {
        if (!out.frame)
            out.frame.reset(ff().av_frame_alloc());
        else
            ff().av_frame_unref(out.frame.get());
        if (!out.frame)
            throw Exception("Out of memory");
        AVFrame* frame = out.frame.get();
        frame->format = m_format;
        frame->sample_rate = m_sampleRate;
        frame->nb_samples = samples;
        ff().av_channel_layout_default(&frame->ch_layout, m_channels);
        if (ff().av_frame_get_buffer(frame, 0) < 0)
            throw Exception("Out of memory");
        std::memcpy(frame->data[0], m_carry.data(), static_cast<size_t>(samples) * m_blockAlign);
        out.stream = 0;
    }

    std::string m_name;
    const std::atomic<bool>* m_stop;
    AVSampleFormat m_format;
    int m_sampleRate;
    int m_channels;
    int m_bytesPerSample;
    int m_blockAlign;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_carry; // bytes of an incomplete sample frame, and the frame being assembled
    int64_t m_delivered = 0;
    bool m_ended = false;
};

} // namespace

// The adapter is checked here and again on every read, since it may be freed between probing and
// reading.
std::shared_ptr<const ProbedInput> ProbeWaveInput(const std::string& name, const InputSettings& settings) {
    if (!FindWaveInput(name))
        throw Exception("waveinput: no wave input named '" + name + "'");
    auto input = std::make_shared<ProbedInput>();
    input->fileName = name;
    input->settings = settings;
    input->formatName = "waveinput";
    AVCodecParameters* parameters = ff().avcodec_parameters_alloc();
    if (!parameters)
        throw Exception("Out of memory");
    CodecParametersPtr owned(parameters, CodecParametersDeleter{});
    const AVSampleFormat format = SampleFormatOf(settings.sampleFormat);
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = PcmCodecOf(format);
    parameters->format = format;
    parameters->sample_rate = settings.sampleRate;
    ff().av_channel_layout_default(&parameters->ch_layout, settings.channels);
    ProbedStream stream;
    stream.index = 0;
    stream.type = AVMEDIA_TYPE_AUDIO;
    stream.parameters = owned;
    // A time base of one tick per sample.
    stream.timeBase = AVRational{1, settings.sampleRate};
    input->streams.push_back(stream);
    return input;
}

std::unique_ptr<FrameSource> OpenWaveInput(const ProbedInput& input, const std::atomic<bool>* stop) {
    return std::make_unique<WaveInputReader>(input, stop);
}

} // namespace encoder
