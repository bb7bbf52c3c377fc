/*
 * Opens a local media file through FFmpeg's format library, answers questions about its streams,
 * and reads and repositions its packets. Failures write their reason into a string the caller
 * lends by reference. Every query first checks that a file is open; with none open, counts and
 * indexes come back as -1, info structs come back empty, and reads and seeks return false. Each
 * successful seek raises a counter, so a reader of one stream can tell that the shared file
 * position moved.
 */
#include "platform/ffmpeg/Demuxer.h"

#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/PictureTurn.h"

#include <algorithm>

namespace decoding {

// The string is held by reference, so it must outlive the Demuxer.
Demuxer::Demuxer(std::string& error) : m_error(error) {}

Demuxer::~Demuxer() {
    // Close frees the context through the loaded library functions; Abandon calls none of them.
    if (FFmpegLibrariesLoaded())
        Close();
    else
        Abandon();
}

bool Demuxer::Open(const std::string& fileName, const std::string& formatName) {
    const AVInputFormat* inputFormat = nullptr;
    // An empty name leaves inputFormat null, so avformat_open_input probes the format itself.
    if (!formatName.empty()) {
        inputFormat = ff().av_find_input_format(formatName.c_str());
        if (!inputFormat) {
            m_error = "Unknown input format: " + formatName;
            return false;
        }
    }
    // An empty name is reported with the same text as a missing file.
    if (fileName.empty()) {
        m_error = FFmpegErrorText(AVERROR(ENOENT));
        return false;
    }
    // Always through the file protocol: a name can never select another protocol (a colon in a file name
    // stays part of the name), and a playlist inside the file cannot reach beyond local files.
    const std::string url = "file:" + fileName;
    AVDictionary* options = nullptr;
    ff().av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    // On failure avformat_open_input frees the context itself, so nothing is owned yet on the
    // early return.
    int ret = ff().avformat_open_input(&context, url.c_str(), inputFormat, &options);
    // The dictionary is freed on both outcomes.
    ff().av_dict_free(&options);
    if (ret < 0) {
        m_error = FFmpegErrorText(ret);
        return false;
    }
    // Owned from here on, so a failed stream probe below closes the input when format goes out of
    // scope.
    FormatInputPtr format(context);
    ret = ff().avformat_find_stream_info(context, nullptr);
    if (ret < 0) {
        m_error = FFmpegErrorText(ret);
        return false;
    }
    // Stored only once both steps succeed, so a failed Open leaves no file open.
    m_format = std::move(format);
    m_fileName = fileName;
    return true;
}

void Demuxer::Close() {
    m_format.reset();
    m_fileName.clear();
}

// release gives up ownership without freeing anything, and its result is discarded on purpose.
void Demuxer::Abandon() {
    (void)m_format.release();
    m_fileName.clear();
}

int Demuxer::StreamCount() const {
    // -1 tells "no file" apart from a file with zero streams.
    return m_format ? static_cast<int>(m_format->nb_streams) : -1;
}

int Demuxer::VideoStreamCount() const {
    if (!m_format)
        return -1;
    int count = 0;
    for (int i = 0; i < StreamCount(); ++i)
        count += IsVideo(i) ? 1 : 0;
    return count;
}

int Demuxer::FirstVideoStream() const {
    // With no file open StreamCount is -1, so the loop is skipped and -1 is returned.
    for (int i = 0; i < StreamCount(); ++i)
        if (IsVideo(i))
            return i;
    return -1;
}

int Demuxer::FirstAudioStream() const {
    for (int i = 0; i < StreamCount(); ++i)
        if (IsAudio(i))
            return i;
    return -1;
}

const AVStream* Demuxer::Stream(int index) const {
    if (index < 0 || index >= StreamCount())
        return nullptr;
    return m_format->streams[index];
}

bool Demuxer::IsVideo(int index) const {
    const AVStream* st = Stream(index);
    // An attached picture has the video type but is a single still image, such as an album cover.
    return st && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool Demuxer::IsAudio(int index) const {
    const AVStream* st = Stream(index);
    return st && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

TFileStreamInfo Demuxer::FileInfo() const {
    TFileStreamInfo info;
    if (!m_format)
        return info;
    const AVFormatContext* f = m_format.get();
    // The container duration is already in microseconds; an unknown or negative one becomes -1.
    info.Duration = f->duration == AV_NOPTS_VALUE || f->duration < 0 ? -1 : f->duration;
    info.StartTime = StartUs();
    // An unknown bit rate can be 0 or negative, and both report as 0.
    info.BitRate = std::max<int64_t>(0, f->bit_rate);
    info.FormatName = f->iformat && f->iformat->name ? f->iformat->name : "";
    return info;
}

TVideoStreamInfo Demuxer::VideoInfo(int index) const {
    TVideoStreamInfo info;
    if (!IsVideo(index))
        return info;
    const AVStream* st = Stream(index);
    const AVCodecParameters* par = st->codecpar;
    info.CodecName = ff().avcodec_get_name(par->codec_id);
    // Rescaled from the stream's time base, for example 90000 ticks at 1/90000 give 1000000
    // microseconds.
    if (st->duration >= 0 && st->duration != AV_NOPTS_VALUE)
        info.Duration = ff().av_rescale_q(st->duration, st->time_base, kMicroseconds);
    info.BitRate = std::max<int64_t>(0, par->bit_rate);
    // The size the pictures are seen at: a picture stored lying on its side is stood up before it is shown or
    // encoded, so every size rule works on the upright size.
    const bool sideways = PictureTurnOf(st).SwapsSides();
    info.Height = sideways ? par->width : par->height;
    info.Width = sideways ? par->height : par->width;
    AVRational rate = st->avg_frame_rate;
    // If neither rate is positive, FrameRateNum and FrameRateDen keep their defaults.
    if (rate.num <= 0 || rate.den <= 0)
        rate = st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        info.FrameRateNum = rate.num;
        info.FrameRateDen = rate.den;
    }
    return info;
}

TAudioStreamInfo Demuxer::AudioInfo(int index) const {
    TAudioStreamInfo info;
    if (!IsAudio(index))
        return info;
    const AVCodecParameters* par = Stream(index)->codecpar;
    info.CodecName = ff().avcodec_get_name(par->codec_id);
    info.BitRate = std::max<int64_t>(0, par->bit_rate);
    info.Channels = par->ch_layout.nb_channels;
    info.SampleRate = par->sample_rate;
    return info;
}

int64_t Demuxer::StartUs() const {
    // start_time is already in microseconds.
    return !m_format || m_format->start_time == AV_NOPTS_VALUE ? 0 : m_format->start_time;
}

bool Demuxer::Read(AVPacket* packet) {
    if (!m_format)
        return false;
    const int ret = ff().av_read_frame(m_format.get(), packet);
    if (ret >= 0)
        return true;
    // The end of the file, whether signalled by AVERROR_EOF or by the I/O context, leaves error
    // untouched, so false with an unchanged error means the file simply ended.
    if (ret != AVERROR_EOF && !(m_format->pb && m_format->pb->eof_reached))
        m_error = FFmpegErrorText(ret);
    return false;
}

bool Demuxer::Seek(int streamIndex, int64_t timestamp, int flags) {
    // The counter moves only when the seek succeeded.
    if (!m_format || ff().av_seek_frame(m_format.get(), streamIndex, timestamp, flags) < 0)
        return false;
    ++m_seeks;
    return true;
}

bool Demuxer::SeekWithin(int streamIndex, int64_t minTimestamp, int64_t timestamp, int64_t maxTimestamp) {
    if (!m_format ||
        ff().avformat_seek_file(m_format.get(), streamIndex, minTimestamp, timestamp, maxTimestamp, 0) < 0)
        return false;
    ++m_seeks;
    return true;
}

} // namespace decoding
