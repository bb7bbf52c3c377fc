#include "platform/ffmpeg/VideoDecoder.h"

#include "platform/ffmpeg/FFmpegLoader.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cstring>

namespace decoding {

namespace {

// A stream whose decoder never marks a key frame must still play after a seek: after this many frames the
// wait for a key frame ends.
constexpr int kMaxDroppedAfterSeek = 300;

// Decoded frames kept for stepping back without decoding again: 64 MiB, some 47 frames of 720p video (a
// 1280 x 720 frame in 4:2:0 takes 1.35 MiB with the decoder's padding) or 21 of 1080p. Stepping back beyond
// them decodes again from the key frame before.
constexpr size_t kRunBytes = size_t{64} << 20;

// The time a decoded frame is shown at, in its stream's time base.
int64_t FrameTimestamp(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

// The picture turned as the encoder's filters turn it (PictureTurn::Filters).
QImage Turned(const QImage& image, const PictureTurn& turn) {
    QImage turned;
    switch (turn.transpose) {
    case PictureTurn::Transpose::Clock:
        turned = image.transformed(QTransform().rotate(90));
        break;
    case PictureTurn::Transpose::CClock:
        turned = image.transformed(QTransform().rotate(270));
        break;
    case PictureTurn::Transpose::ClockFlip:
        turned = image.transformed(QTransform().rotate(90)).mirrored(false, true);
        break;
    case PictureTurn::Transpose::CClockFlip:
        turned = image.transformed(QTransform().rotate(270)).mirrored(false, true);
        break;
    case PictureTurn::Transpose::None:
        turned = image;
        break;
    }
    if (turn.hflip || turn.vflip)
        turned = turned.mirrored(turn.hflip, turn.vflip);
    if (turn.angle != 0) {
        // Within the same frame, about its centre: the corners are cut off and the rest is black.
        QImage rotated(turned.size(), turned.format());
        rotated.fill(Qt::black);
        QPainter painter(&rotated);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.translate(turned.width() / 2.0, turned.height() / 2.0);
        painter.rotate(turn.angle);
        painter.translate(-turned.width() / 2.0, -turned.height() / 2.0);
        painter.drawImage(0, 0, turned);
        painter.end();
        turned = rotated;
    }
    return turned;
}

// The memory a decoded frame holds.
size_t FrameBytes(const AVFrame* frame) {
    size_t bytes = 0;
    for (const AVBufferRef* buffer : frame->buf)
        if (buffer)
            bytes += buffer->size;
    for (int i = 0; i < frame->nb_extended_buf; ++i)
        bytes += frame->extended_buf[i]->size;
    return bytes;
}

} // namespace

VideoDecoder::VideoDecoder(Demuxer& file, std::string& error) : m_file(file), m_decoder(file, error) {}

VideoDecoder::~VideoDecoder() {
    if (FFmpegLibrariesLoaded())
        Close();
    else
        Abandon();
}

bool VideoDecoder::Seek(int64_t timeUs, int flags) {
    if (!m_file.IsOpen())
        return false;
    // The time counts from the start of the file; the libraries count from the file's own zero.
    int64_t target = 0;
    if (__builtin_add_overflow(timeUs, m_file.StartUs(), &target))
        return false;
    const int index = StreamFor(-1);
    const AVStream* st = m_file.Stream(index);
    const bool moved = st ? m_file.Seek(index, ff().av_rescale_q(target, kMicroseconds, st->time_base), flags)
                          : m_file.Seek(-1, target, flags);
    if (moved)
        DropAfterSeek();
    return moved;
}

bool VideoDecoder::Next(int streamIndex) {
    if (!EnsureDecoder(StreamFor(streamIndex)))
        return false;
    // After steps back, the frames that follow are still at hand.
    if (m_runPosition + 1 < static_cast<int>(m_run.size()))
        return MakeCurrent(m_runPosition + 1);
    FramePtr frame = ReceiveFrame();
    if (!frame)
        return false;
    AppendToRun(std::move(frame));
    if (!MakeCurrent(static_cast<int>(m_run.size()) - 1))
        return false;
    TrimRun();
    return true;
}

bool VideoDecoder::Previous(int streamIndex) {
    const int index = StreamFor(streamIndex);
    if (!EnsureDecoder(index) || !m_hasFrame)
        return false;
    if (m_runPosition > 0)
        return MakeCurrent(m_runPosition - 1);
    return StepBackByDecoding(index);
}

// The frame before the current one is not at hand: seek to a key frame before the current frame and decode
// forward to it. The frames decoded on the way become the run, as far as its memory allows, so that the
// next steps back need no decoding; the last of them becomes the current frame. A demuxer may land later
// than asked, so step further back until a frame before the current one turns up or the start of the
// stream is reached.
bool VideoDecoder::StepBackByDecoding(int index) {
    const AVStream* st = m_file.Stream(index);
    const int64_t current = FrameTimestamp(m_current.get());
    if (current == AV_NOPTS_VALUE)
        return false;
    const int64_t streamStart = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (current <= streamStart && st->start_time != AV_NOPTS_VALUE)
        return false;

    const int64_t second =
        std::max<int64_t>(1, ff().av_rescale_q(AV_TIME_BASE, kMicroseconds, st->time_base));
    int64_t distance = 1;
    for (int attempt = 0; attempt < 12; ++attempt) {
        const bool fromStart = current - distance <= streamStart || attempt == 11;
        const int64_t target = fromStart ? streamStart : current - distance;
        bool moved = fromStart ? m_file.SeekWithin(index, INT64_MIN, target, target)
                               : m_file.Seek(index, target, AVSEEK_FLAG_BACKWARD);
        if (!moved && fromStart)
            moved = m_file.Seek(index, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (!moved) {
            if (fromStart)
                break;
            distance = attempt == 0 ? second : distance * 2;
            continue;
        }
        DropAfterSeek();
        bool found = false;
        while (FramePtr frame = ReceiveFrame()) {
            const int64_t ts = FrameTimestamp(frame.get());
            if (ts != AV_NOPTS_VALUE && ts >= current) {
                // Reached the current frame again (or the one after it, when the current one does not come
                // from this key frame): it closes the run and comes next after the frame before it.
                const bool same = ts == current;
                AppendToRun(std::move(frame));
                if (!found && same)
                    MakeCurrent(static_cast<int>(m_run.size()) - 1);
                break;
            }
            AppendToRun(std::move(frame));
            m_runPosition = static_cast<int>(m_run.size()) - 1;
            found = true;
            TrimRun();
        }
        if (found)
            return MakeCurrent(m_runPosition);
        if (fromStart)
            break;
        distance = attempt == 0 ? second : distance * 2;
    }
    return false;
}

int64_t VideoDecoder::CurrentTimeUs() const {
    if (!m_hasFrame)
        return -1;
    const AVStream* st = m_file.Stream(m_decoder.StreamIndex());
    if (!st)
        return -1;
    int64_t ts = FrameTimestamp(m_current.get());
    if (ts == AV_NOPTS_VALUE)
        return -1;
    if (st->start_time != AV_NOPTS_VALUE)
        ts -= st->start_time;
    return ff().av_rescale_q(ts, st->time_base, kMicroseconds);
}

bool VideoDecoder::CopyToImage(QImage& image) const {
    if (!m_hasFrame)
        return false;
    const AVFrame* frame = m_current.get();
    if (frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return false;
    const AVPixFmtDescriptor* desc = ff().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    const QImage::Format imageFormat = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // AV_PIX_FMT_RGB32 is 0xAARRGGBB in native byte order, the layout of QImage's 32-bit formats.
    SwsContext* scaler = ff().sws_getCachedContext(
        m_scaler.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
        frame->width, frame->height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    m_scaler.reset(scaler);
    if (!scaler)
        return false;

    // swscale converts whole blocks of pixels and may write past the end of a row, and so past the end of
    // the last one: it writes into a picture of FFmpeg's own, with the alignment and padding it needs, whose
    // rows are then copied into the image.
    if (!m_picture || m_picture->width != frame->width || m_picture->height != frame->height) {
        FramePtr picture(ff().av_frame_alloc());
        if (!picture)
            return false;
        picture->format = AV_PIX_FMT_RGB32;
        picture->width = frame->width;
        picture->height = frame->height;
        if (ff().av_frame_get_buffer(picture.get(), 0) < 0)
            return false;
        m_picture = std::move(picture);
    }
    const int rows = ff().sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, m_picture->data,
                                    m_picture->linesize);
    if (rows != frame->height)
        return false;

    QImage stored = m_turn.IsNone() ? std::move(image) : QImage();
    if (stored.width() != frame->width || stored.height() != frame->height || stored.format() != imageFormat)
        stored = QImage(frame->width, frame->height, imageFormat);
    if (stored.isNull())
        return false;
    uchar* bits = stored.bits();
    const size_t rowBytes = static_cast<size_t>(frame->width) * 4;
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(bits + y * stored.bytesPerLine(), m_picture->data[0] + y * m_picture->linesize[0],
                    rowBytes);
    image = m_turn.IsNone() ? std::move(stored) : Turned(stored, m_turn);
    return !image.isNull();
}

void VideoDecoder::Close() {
    m_decoder.Close();
    m_lastStream = -1;
    m_turn = PictureTurn{};
    m_current.reset();
    m_hasFrame = false;
    ClearRun();
    m_awaitingKeyFrame = false;
    m_framesDecoded = 0;
    m_scaler.reset();
    m_picture.reset();
}

void VideoDecoder::Abandon() {
    m_decoder.Abandon();
    (void)m_current.release();
    for (FramePtr& frame : m_run)
        (void)frame.release();
    (void)m_scaler.release();
    (void)m_picture.release();
    Close(); // only resets the state now
}

int VideoDecoder::StreamFor(int streamIndex) const {
    if (streamIndex >= 0)
        return streamIndex;
    return m_lastStream >= 0 ? m_lastStream : m_file.FirstVideoStream();
}

// Opens the decoder for the stream unless it is open already.
bool VideoDecoder::EnsureDecoder(int streamIndex) {
    if (!m_file.IsVideo(streamIndex))
        return false;
    if (m_decoder.IsOpen() && m_decoder.StreamIndex() == streamIndex)
        return true;
    m_hasFrame = false;
    ClearRun();
    if (!m_decoder.Open(streamIndex))
        return false;
    m_lastStream = streamIndex;
    m_turn = PictureTurnOf(m_file.Stream(streamIndex));
    if (!m_current)
        m_current.reset(ff().av_frame_alloc());
    return m_current != nullptr;
}

// Right after a seek, frames that come before the first key frame are dropped: they are predicted from
// pictures that were never decoded and would show the wrong picture.
FramePtr VideoDecoder::ReceiveFrame() {
    FramePtr frame(ff().av_frame_alloc());
    if (!frame)
        return nullptr;
    while (m_decoder.Receive(frame.get())) {
        ++m_framesDecoded;
        if (!m_awaitingKeyFrame || frame->key_frame || ++m_droppedAfterSeek > kMaxDroppedAfterSeek) {
            m_awaitingKeyFrame = false;
            return frame;
        }
        ff().av_frame_unref(frame.get());
    }
    return nullptr;
}

// The frame at runIndex of the run becomes the current one.
bool VideoDecoder::MakeCurrent(int runIndex) {
    m_runPosition = runIndex;
    ff().av_frame_unref(m_current.get());
    m_hasFrame = ff().av_frame_ref(m_current.get(), m_run[static_cast<size_t>(runIndex)].get()) >= 0;
    return m_hasFrame;
}

void VideoDecoder::AppendToRun(FramePtr frame) {
    m_runBytes += FrameBytes(frame.get());
    m_run.push_back(std::move(frame));
}

// Frames before the current one go, oldest first, while the run takes more than its share of memory.
void VideoDecoder::TrimRun() {
    while (m_runBytes > kRunBytes && m_runPosition > 0) {
        m_runBytes -= FrameBytes(m_run.front().get());
        m_run.pop_front();
        --m_runPosition;
    }
}

void VideoDecoder::ClearRun() {
    m_run.clear();
    m_runBytes = 0;
    m_runPosition = -1;
}

// The file was repositioned: decoding starts over at the next key frame, and the frames decoded before
// belong to the old position. The current frame stays until the next one is decoded.
void VideoDecoder::DropAfterSeek() {
    m_awaitingKeyFrame = true;
    m_droppedAfterSeek = 0;
    m_decoder.Flush();
    ClearRun();
}

} // namespace decoding
