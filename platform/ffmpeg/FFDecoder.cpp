#include "platform/ffmpeg/FFDecoder.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegApi.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/FFmpegRaii.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// A stream whose decoder never marks a key frame must still play after a seek: after this many frames
// the wait for a key frame ends.
constexpr int kMaxDroppedAfterSeek = 300;

int64_t ToMicroseconds(int64_t value, AVRational timeBase) {
    if (value == AV_NOPTS_VALUE)
        return -1;
    return ff().av_rescale_q(value, timeBase, kMicroseconds);
}

// The timestamp a decoded frame is shown at, in its stream's time base.
int64_t FrameTimestamp(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

// A decoder for one stream of the open file.
struct StreamDecoder {
    CodecContextPtr context;
    int streamIndex = -1;
    bool inputEnded = false;  // the demuxer has no more packets for it; the flush packet was sent
    bool outputEnded = false; // the decoder has given its last frame

    void Reset() {
        context.reset();
        streamIndex = -1;
        inputEnded = false;
        outputEnded = false;
    }
    void Flush() {
        if (context)
            ff().avcodec_flush_buffers(context.get());
        inputEnded = false;
        outputEnded = false;
    }
};

} // namespace

struct TFFDecoder::Impl {
    std::string fileName;
    std::string lastError;
    FormatInputPtr format;
    PacketPtr packet;

    // Converted audio.
    int outChannels = 2;
    int outSampleRate = 44100;
    int outSampleFormat = AV_SAMPLE_FMT_S16;
    StreamDecoder audio;
    FramePtr audioFrame;
    SwrPtr resampler;
    AVChannelLayout resamplerInLayout{};
    int resamplerInRate = 0;
    int resamplerInFormat = -1;
    std::vector<uint8_t> audioBytes; // the converted PCM of the last audio frame
    size_t audioOffset = 0;          // bytes of audioBytes already consumed
    size_t audioLength = 0;          // bytes of audioBytes that are valid
    bool audioFailed = false;

    // Video frames.
    StreamDecoder video;
    int lastVideoStream = -1;
    FramePtr currentFrame; // the current frame, valid when hasFrame
    bool hasFrame = false;
    FramePtr pendingFrame; // a frame already decoded that DecodeNextFrame gives before decoding more
    bool hasPending = false;
    FramePtr scratchFrame;
    bool awaitingKeyFrame = false; // a seek happened and no key frame was decoded since
    int droppedAfterSeek = 0;
    mutable SwsPtr scaler;
    mutable FramePtr picture; // the scaler's output, before it is copied into an image

    ~Impl() { ClearResamplerLayout(); }

    void ClearResamplerLayout() {
        if (FFmpegLibrariesLoaded())
            ff().av_channel_layout_uninit(&resamplerInLayout);
        resamplerInLayout = AVChannelLayout{};
    }

    bool IsOpen() const { return format != nullptr; }

    AVStream* Stream(int index) const {
        if (!format || index < 0 || index >= static_cast<int>(format->nb_streams))
            return nullptr;
        return format->streams[index];
    }

    bool IsVideo(int index) const {
        const AVStream* st = Stream(index);
        return st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
               !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
    }
    bool IsAudio(int index) const {
        const AVStream* st = Stream(index);
        return st && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    }
    int FirstVideo() const {
        if (!format)
            return -1;
        for (int i = 0; i < static_cast<int>(format->nb_streams); ++i)
            if (IsVideo(i))
                return i;
        return -1;
    }
    int FirstAudio() const {
        if (!format)
            return -1;
        for (int i = 0; i < static_cast<int>(format->nb_streams); ++i)
            if (IsAudio(i))
                return i;
        return -1;
    }

    void Close() {
        video.Reset();
        audio.Reset();
        resampler.reset();
        ClearResamplerLayout();
        resamplerInRate = 0;
        resamplerInFormat = -1;
        audioOffset = audioLength = 0;
        audioFailed = false;
        hasFrame = false;
        hasPending = false;
        lastVideoStream = -1;
        awaitingKeyFrame = false;
        format.reset();
        fileName.clear();
        // Nothing of the libraries is held between files.
        packet.reset();
        audioFrame.reset();
        currentFrame.reset();
        pendingFrame.reset();
        scratchFrame.reset();
        scaler.reset();
        picture.reset();
    }

    // With the libraries gone their objects can no longer be freed; they are let go instead.
    void Abandon() {
        (void)video.context.release();
        (void)audio.context.release();
        (void)resampler.release();
        (void)format.release();
        (void)packet.release();
        (void)audioFrame.release();
        (void)currentFrame.release();
        (void)pendingFrame.release();
        (void)scratchFrame.release();
        (void)scaler.release();
        (void)picture.release();
        Close(); // only resets the state now
    }

    bool OpenDecoder(StreamDecoder& decoder, int streamIndex) {
        decoder.Reset();
        const AVStream* st = Stream(streamIndex);
        if (!st)
            return false;
        const AVCodec* codec = ff().avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            lastError = std::string("No decoder for codec ") + ff().avcodec_get_name(st->codecpar->codec_id);
            return false;
        }
        CodecContextPtr context(ff().avcodec_alloc_context3(codec));
        if (!context) {
            lastError = FFmpegErrorText(AVERROR(ENOMEM));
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
            lastError = FFmpegErrorText(ret);
            return false;
        }
        decoder.context = std::move(context);
        decoder.streamIndex = streamIndex;
        return true;
    }

    // Takes the next frame of the decoder's stream into frame. Packets of other streams are skipped.
    // False at the end of the stream or on a failure (lastError says which).
    bool ReceiveFrame(StreamDecoder& decoder, AVFrame* frame) {
        if (!decoder.context || decoder.outputEnded)
            return false;
        for (;;) {
            int ret = ff().avcodec_receive_frame(decoder.context.get(), frame);
            if (ret >= 0)
                return true;
            if (ret == AVERROR_EOF) {
                decoder.outputEnded = true;
                return false;
            }
            if (ret != AVERROR(EAGAIN)) {
                lastError = FFmpegErrorText(ret);
                return false;
            }
            if (decoder.inputEnded) {
                // The decoder wants input after its flush packet: nothing more can come.
                decoder.outputEnded = true;
                return false;
            }
            ret = ff().av_read_frame(format.get(), packet.get());
            if (ret < 0) {
                if (ret != AVERROR_EOF && !(format->pb && format->pb->eof_reached))
                    lastError = FFmpegErrorText(ret);
                decoder.inputEnded = true;
                ff().avcodec_send_packet(decoder.context.get(), nullptr);
                continue;
            }
            if (packet->stream_index == decoder.streamIndex) {
                ret = ff().avcodec_send_packet(decoder.context.get(), packet.get());
                ff().av_packet_unref(packet.get());
                // A damaged packet is skipped like a player would; the decoder reports real failures
                // through receive_frame.
                if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_INVALIDDATA) {
                    lastError = FFmpegErrorText(ret);
                    return false;
                }
            } else {
                ff().av_packet_unref(packet.get());
            }
        }
    }

    // ---- audio ----

    // The converted audio is always interleaved, whatever planar format was asked for.
    AVSampleFormat OutputFormat() const {
        return ff().av_get_packed_sample_fmt(static_cast<AVSampleFormat>(outSampleFormat));
    }

    bool ConfigureResampler(const AVFrame* frame) {
        if (resampler && resamplerInRate == frame->sample_rate && resamplerInFormat == frame->format &&
            ff().av_channel_layout_compare(&resamplerInLayout, &frame->ch_layout) == 0)
            return true;
        resampler.reset();
        ClearResamplerLayout();
        AVChannelLayout inLayout{};
        if (frame->ch_layout.nb_channels > 0 && ff().av_channel_layout_check(&frame->ch_layout))
            ff().av_channel_layout_copy(&inLayout, &frame->ch_layout);
        else
            ff().av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
        AVChannelLayout outLayout{};
        ff().av_channel_layout_default(&outLayout, outChannels);
        SwrContext* swr = nullptr;
        int ret = ff().swr_alloc_set_opts2(&swr, &outLayout, OutputFormat(), outSampleRate, &inLayout,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                           nullptr);
        SwrPtr owner(swr);
        ff().av_channel_layout_uninit(&outLayout);
        if (ret >= 0 && inLayout.nb_channels == 1 && outChannels > 1) {
            // A mono source plays at full level on every output channel (the default mix would lower
            // it by 3 dB, so mono music would come out quieter than the same music in stereo).
            const std::vector<double> matrix(static_cast<size_t>(outChannels), 1.0);
            ret = ff().swr_set_matrix(swr, matrix.data(), 1);
        }
        if (ret >= 0)
            ret = ff().swr_init(swr);
        if (ret < 0) {
            ff().av_channel_layout_uninit(&inLayout);
            lastError = FFmpegErrorText(ret);
            return false;
        }
        resampler = std::move(owner);
        resamplerInLayout = inLayout; // takes over the copy
        resamplerInRate = frame->sample_rate;
        resamplerInFormat = frame->format;
        return true;
    }

    // Converts frame (or, with nullptr, what the resampler still holds) into audioBytes.
    bool Convert(const AVFrame* frame) {
        const int inSamples = frame ? frame->nb_samples : 0;
        const int capacity = ff().swr_get_out_samples(resampler.get(), inSamples);
        if (capacity < 0) {
            lastError = FFmpegErrorText(capacity);
            return false;
        }
        const int frameBytes = outChannels * ff().av_get_bytes_per_sample(OutputFormat());
        if (frameBytes <= 0) {
            lastError = FFmpegErrorText(AVERROR(EINVAL));
            return false;
        }
        const size_t needed = static_cast<size_t>(capacity) * static_cast<size_t>(frameBytes);
        if (audioBytes.size() < needed)
            audioBytes.resize(needed);
        uint8_t* out[1] = {audioBytes.data()};
        const int converted =
            ff().swr_convert(resampler.get(), out, capacity,
                             frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
        if (converted < 0) {
            lastError = FFmpegErrorText(converted);
            return false;
        }
        audioOffset = 0;
        audioLength = static_cast<size_t>(converted) * static_cast<size_t>(frameBytes);
        return true;
    }

    // Decodes audio until some converted bytes are held. False at the end of the audio or on a failure.
    bool FillAudio() {
        if (audioFailed || !format)
            return false;
        if (!audio.context) {
            if (!OpenDecoder(audio, FirstAudio())) {
                audioFailed = true;
                return false;
            }
        }
        if (!audioFrame)
            audioFrame.reset(ff().av_frame_alloc());
        if (!audioFrame) {
            audioFailed = true;
            return false;
        }
        while (audioLength == audioOffset) {
            if (ReceiveFrame(audio, audioFrame.get())) {
                const bool ok = ConfigureResampler(audioFrame.get()) && Convert(audioFrame.get());
                ff().av_frame_unref(audioFrame.get());
                if (!ok) {
                    audioFailed = true;
                    return false;
                }
                continue;
            }
            // The end of the stream: what the resampler still holds comes last.
            if (audio.outputEnded && resampler && Convert(nullptr) && audioLength > 0)
                return true;
            audioFailed = true;
            return false;
        }
        return true;
    }

    // ---- video ----

    int VideoStreamFor(int streamIndex) const {
        if (streamIndex >= 0)
            return streamIndex;
        return lastVideoStream >= 0 ? lastVideoStream : FirstVideo();
    }

    bool EnsureVideoDecoder(int streamIndex) {
        if (!IsVideo(streamIndex))
            return false;
        if (video.context && video.streamIndex == streamIndex)
            return true;
        hasFrame = false;
        hasPending = false;
        if (!OpenDecoder(video, streamIndex))
            return false;
        lastVideoStream = streamIndex;
        if (!currentFrame)
            currentFrame.reset(ff().av_frame_alloc());
        if (!pendingFrame)
            pendingFrame.reset(ff().av_frame_alloc());
        if (!scratchFrame)
            scratchFrame.reset(ff().av_frame_alloc());
        return currentFrame && pendingFrame && scratchFrame;
    }

    bool NextFrame(int streamIndex) {
        const int index = VideoStreamFor(streamIndex);
        if (!EnsureVideoDecoder(index))
            return false;
        if (hasPending) {
            ff().av_frame_unref(currentFrame.get());
            ff().av_frame_move_ref(currentFrame.get(), pendingFrame.get());
            hasPending = false;
            hasFrame = true;
            return true;
        }
        if (!ReceiveVideoFrame(scratchFrame.get()))
            return false;
        ff().av_frame_unref(currentFrame.get());
        ff().av_frame_move_ref(currentFrame.get(), scratchFrame.get());
        hasFrame = true;
        return true;
    }

    bool SeekStream(int streamIndex, int64_t timestamp, int flags) {
        const int ret = ff().av_seek_frame(format.get(), streamIndex, timestamp, flags);
        if (ret < 0)
            return false;
        FlushAfterSeek();
        return true;
    }

    // The next video frame. Right after a seek, frames that come before the first key frame are dropped:
    // they are predicted from pictures that were never decoded and would show the wrong picture.
    bool ReceiveVideoFrame(AVFrame* frame) {
        while (ReceiveFrame(video, frame)) {
            if (!awaitingKeyFrame || frame->key_frame || ++droppedAfterSeek > kMaxDroppedAfterSeek) {
                awaitingKeyFrame = false;
                return true;
            }
            ff().av_frame_unref(frame);
        }
        return false;
    }

    void FlushAfterSeek() {
        awaitingKeyFrame = true;
        droppedAfterSeek = 0;
        video.Flush();
        audio.Flush();
        hasPending = false;
        audioOffset = audioLength = 0;
        audioFailed = false;
        if (resampler) {
            // Drop what the resampler buffered from before the jump.
            resampler.reset();
            ClearResamplerLayout();
        }
    }

    bool PreviousFrame(int streamIndex) {
        const int index = VideoStreamFor(streamIndex);
        if (!EnsureVideoDecoder(index) || !hasFrame)
            return false;
        const AVStream* st = Stream(index);
        const int64_t current = FrameTimestamp(currentFrame.get());
        if (current == AV_NOPTS_VALUE)
            return false;
        const int64_t streamStart = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        if (current <= streamStart && st->start_time != AV_NOPTS_VALUE)
            return false;

        // Seek to a key frame before the current frame and decode forward, keeping the last frame that
        // comes before it. A demuxer may land later than asked, so step further back until a frame
        // before the current one turns up or the start of the stream is reached.
        const int64_t second =
            std::max<int64_t>(1, ff().av_rescale_q(AV_TIME_BASE, kMicroseconds, st->time_base));
        int64_t distance = 1;
        for (int attempt = 0; attempt < 12; ++attempt) {
            const bool fromStart = current - distance <= streamStart || attempt == 11;
            const int64_t target = fromStart ? streamStart : current - distance;
            int ret = fromStart ? ff().avformat_seek_file(format.get(), index, INT64_MIN, target, target, 0)
                                : ff().av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD);
            if (ret < 0 && fromStart)
                ret = ff().av_seek_frame(format.get(), index, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
            if (ret < 0) {
                if (fromStart)
                    break;
                distance = attempt == 0 ? second : distance * 2;
                continue;
            }
            FlushAfterSeek();
            bool found = false;
            for (;;) {
                if (!ReceiveVideoFrame(scratchFrame.get()))
                    break;
                const int64_t ts = FrameTimestamp(scratchFrame.get());
                if (ts != AV_NOPTS_VALUE && ts >= current) {
                    // Reached the current frame again. When a previous frame was found, this one comes
                    // next; otherwise the current frame stays and decoding continues after it.
                    if (found) {
                        ff().av_frame_unref(pendingFrame.get());
                        ff().av_frame_move_ref(pendingFrame.get(), scratchFrame.get());
                        hasPending = true;
                    } else {
                        ff().av_frame_unref(scratchFrame.get());
                    }
                    break;
                }
                ff().av_frame_unref(currentFrame.get());
                ff().av_frame_move_ref(currentFrame.get(), scratchFrame.get());
                found = true;
            }
            if (found)
                return true;
            if (fromStart)
                break;
            distance = attempt == 0 ? second : distance * 2;
        }
        return false;
    }
};

TFFDecoder::TFFDecoder() : d(std::make_unique<Impl>()) {}

TFFDecoder::~TFFDecoder() {
    if (FFmpegLibrariesLoaded())
        d->Close();
    else
        d->Abandon();
}

bool TFFDecoder::OpenFile(const std::string& fileName, const std::string& formatName) {
    if (!FFmpegLibrariesLoaded())
        throw Exception("Library avformat not loaded.");
    d->Close();
    d->lastError.clear();

    const AVInputFormat* inputFormat = nullptr;
    if (!formatName.empty()) {
        inputFormat = ff().av_find_input_format(formatName.c_str());
        if (!inputFormat) {
            d->lastError = "Unknown input format: " + formatName;
            return false;
        }
    }
    if (fileName.empty()) {
        d->lastError = FFmpegErrorText(AVERROR(ENOENT));
        return false;
    }
    // Always through the file protocol: a name can never select another protocol (a colon in a file name
    // stays part of the name), and a playlist inside the file cannot reach beyond local files.
    const std::string url = "file:" + fileName;
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    int ret = ff().avformat_open_input(&context, url.c_str(), inputFormat, &options);
    ff().av_dict_free(&options);
    if (ret < 0) {
        d->lastError = FFmpegErrorText(ret);
        return false;
    }
    FormatInputPtr format(context);
    ret = ff().avformat_find_stream_info(context, nullptr);
    if (ret < 0) {
        d->lastError = FFmpegErrorText(ret);
        return false;
    }
    if (!d->packet)
        d->packet.reset(ff().av_packet_alloc());
    if (!d->packet) {
        d->lastError = FFmpegErrorText(AVERROR(ENOMEM));
        return false;
    }
    d->format = std::move(format);
    d->fileName = fileName;
    return true;
}

void TFFDecoder::CloseFile() {
    if (FFmpegLibrariesLoaded())
        d->Close();
    else
        d->Abandon();
}

std::string TFFDecoder::CurrentFileName() const {
    return d->fileName;
}

const std::string& TFFDecoder::LastErrorText() const {
    return d->lastError;
}

int TFFDecoder::StreamCount() const {
    return d->format ? static_cast<int>(d->format->nb_streams) : -1;
}

int TFFDecoder::VideoStreamCount() const {
    if (!d->format)
        return -1;
    int count = 0;
    for (int i = 0; i < static_cast<int>(d->format->nb_streams); ++i)
        count += d->IsVideo(i) ? 1 : 0;
    return count;
}

int TFFDecoder::FirstVideoStreamIndex() const {
    return d->FirstVideo();
}

int TFFDecoder::FirstAudioStreamIndex() const {
    return d->FirstAudio();
}

bool TFFDecoder::IsVideoStream(int streamIndex) const {
    return d->IsVideo(streamIndex);
}

bool TFFDecoder::IsAudioStream(int streamIndex) const {
    return d->IsAudio(streamIndex);
}

TFileStreamInfo TFFDecoder::GetFileStreamInfo() const {
    TFileStreamInfo info;
    if (!d->format)
        return info;
    const AVFormatContext* f = d->format.get();
    info.Duration = f->duration == AV_NOPTS_VALUE || f->duration < 0 ? -1 : f->duration;
    info.StartTime = f->start_time == AV_NOPTS_VALUE ? 0 : f->start_time;
    info.BitRate = std::max<int64_t>(0, f->bit_rate);
    info.FormatName = f->iformat && f->iformat->name ? f->iformat->name : "";
    return info;
}

TVideoStreamInfo TFFDecoder::GetVideoStreamInfo(int streamIndex) const {
    TVideoStreamInfo info;
    const int index = streamIndex < 0 ? d->FirstVideo() : streamIndex;
    if (!d->IsVideo(index))
        return info;
    const AVStream* st = d->Stream(index);
    const AVCodecParameters* par = st->codecpar;
    info.CodecName = ff().avcodec_get_name(par->codec_id);
    info.Duration = st->duration < 0 ? -1 : ToMicroseconds(st->duration, st->time_base);
    info.BitRate = std::max<int64_t>(0, par->bit_rate);
    info.Height = par->height;
    info.Width = par->width;
    AVRational rate = st->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        info.FrameRateNum = rate.num;
        info.FrameRateDen = rate.den;
    }
    return info;
}

TAudioStreamInfo TFFDecoder::GetAudioStreamInfo(int streamIndex) const {
    TAudioStreamInfo info;
    const int index = streamIndex < 0 ? d->FirstAudio() : streamIndex;
    if (!d->IsAudio(index))
        return info;
    const AVCodecParameters* par = d->Stream(index)->codecpar;
    info.CodecName = ff().avcodec_get_name(par->codec_id);
    info.BitRate = std::max<int64_t>(0, par->bit_rate);
    info.Channels = par->ch_layout.nb_channels;
    info.SampleRate = par->sample_rate;
    return info;
}

void TFFDecoder::SetOutputChannels(int channels) {
    d->outChannels = channels;
}

void TFFDecoder::SetOutputSampleRate(int sampleRate) {
    d->outSampleRate = sampleRate;
}

void TFFDecoder::SetOutputSampleFormat(int sampleFormat) {
    d->outSampleFormat = sampleFormat;
}

int TFFDecoder::ReadAudio(uint8_t* buffer, int count, int /*reserved*/) {
    if (!d->IsOpen())
        return -1;
    if (d->audioLength == d->audioOffset && !d->FillAudio())
        return -1;
    const size_t held = d->audioLength - d->audioOffset;
    const size_t n = std::min(held, static_cast<size_t>(std::max(0, count)));
    if (buffer && n > 0) {
        std::memcpy(buffer, d->audioBytes.data() + d->audioOffset, n);
        d->audioOffset += n;
    }
    return static_cast<int>(n);
}

bool TFFDecoder::Seek(int64_t timeUs, int flags) {
    if (!d->IsOpen())
        return false;
    // The time counts from the start of the file; the libraries count from the file's own zero.
    const int64_t fileStart = d->format->start_time == AV_NOPTS_VALUE ? 0 : d->format->start_time;
    int64_t target = 0;
    if (__builtin_add_overflow(timeUs, fileStart, &target))
        return false;
    const int index = d->VideoStreamFor(-1);
    if (const AVStream* st = index >= 0 ? d->Stream(index) : nullptr)
        return d->SeekStream(index, ff().av_rescale_q(target, kMicroseconds, st->time_base), flags);
    return d->SeekStream(-1, target, flags);
}

bool TFFDecoder::DecodeNextFrame(int streamIndex) {
    if (!d->IsOpen())
        return false;
    return d->NextFrame(streamIndex);
}

bool TFFDecoder::DecodePreviousFrame(int streamIndex) {
    if (!d->IsOpen())
        return false;
    return d->PreviousFrame(streamIndex);
}

int64_t TFFDecoder::CurrentFrameTime() const {
    if (!d->IsOpen() || !d->hasFrame)
        return -1;
    const AVStream* st = d->Stream(d->video.streamIndex);
    if (!st)
        return -1;
    int64_t ts = FrameTimestamp(d->currentFrame.get());
    if (ts == AV_NOPTS_VALUE)
        return -1;
    if (st->start_time != AV_NOPTS_VALUE)
        ts -= st->start_time;
    return ff().av_rescale_q(ts, st->time_base, kMicroseconds);
}

bool TFFDecoder::CopyFrameToBitmap(QImage& bitmap) const {
    if (!d->IsOpen() || !d->hasFrame)
        return false;
    const AVFrame* frame = d->currentFrame.get();
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return false;
    const AVPixFmtDescriptor* desc = ff().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    const QImage::Format imageFormat = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // AV_PIX_FMT_RGB32 is 0xAARRGGBB in native byte order, the layout of QImage's 32-bit formats.
    SwsContext* scaler = ff().sws_getCachedContext(
        d->scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        frame->width, frame->height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    d->scaler.reset(scaler);
    if (!scaler)
        return false;
    // swscale converts whole blocks of pixels and may write past the end of a row, and so past the end of
    // the last one: it writes into a picture of FFmpeg's own, with the alignment and padding it needs, whose
    // rows are then copied into the image.
    AVFrame* picture = d->picture.get();
    if (!picture || picture->width != frame->width || picture->height != frame->height) {
        d->picture.reset(ff().av_frame_alloc());
        picture = d->picture.get();
        if (!picture)
            return false;
        picture->format = AV_PIX_FMT_RGB32;
        picture->width = frame->width;
        picture->height = frame->height;
        if (ff().av_frame_get_buffer(picture, 0) < 0) {
            d->picture.reset();
            return false;
        }
    }
    const int rows = ff().sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, picture->data,
                                    picture->linesize);
    if (rows != frame->height)
        return false;
    if (bitmap.width() != frame->width || bitmap.height() != frame->height || bitmap.format() != imageFormat)
        bitmap = QImage(frame->width, frame->height, imageFormat);
    if (bitmap.isNull())
        return false;
    uchar* bits = bitmap.bits();
    const size_t rowBytes = static_cast<size_t>(frame->width) * 4;
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(bits + y * bitmap.bytesPerLine(), picture->data[0] + y * picture->linesize[0], rowBytes);
    return true;
}
