#pragma once

// The pictures of a video stream of the open file, for the cut tool's preview: seeking to a time, stepping
// one frame forward or back, the current frame's time and its picture as an image.

#include "platform/ffmpeg/Demuxer.h"
#include "platform/ffmpeg/FFmpegRaii.h"
#include "platform/ffmpeg/PictureTurn.h"
#include "platform/ffmpeg/StreamDecoder.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class QImage;

namespace decoding {

class VideoDecoder {
public:
    // Failures put their reason in error.
    VideoDecoder(Demuxer& file, std::string& error);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // streamIndex -1 stands for the video stream used last, at first the file's first video stream.

    // Repositions the file near timeUs (microseconds from the start of the file); flags as av_seek_frame's.
    // The next frame decoded comes from the new position.
    bool Seek(int64_t timeUs, int flags);
    // The next frame of the stream becomes the current one. False at its end, for a stream that is not
    // video, and on a failure.
    bool Next(int streamIndex);
    // The frame before the current one becomes the current one. False when there is none.
    bool Previous(int streamIndex);
    // The current frame's time in microseconds from the start of its stream; -1 without a current frame.
    int64_t CurrentTimeUs() const;
    // The current frame as a 32-bit image (ARGB32 when the frame has alpha, else RGB32), turned upright as
    // the file's display matrix asks, so that it has the size GetVideoStreamInfo gives. False without a
    // current frame or when it cannot be converted.
    bool CopyToImage(QImage& image) const;

    // Frames decoded since the file was opened, and the bytes of decoded frames kept for stepping back.
    uint64_t FramesDecoded() const { return m_framesDecoded; }
    size_t KeptBytes() const { return m_runBytes; }

    // Forgets the file's pictures (the file is being closed).
    void Close();
    // With the libraries gone their objects can no longer be freed; they are let go instead.
    void Abandon();

private:
    int StreamFor(int streamIndex) const;
    bool EnsureDecoder(int streamIndex);
    // The next frame of the stream, newly allocated; null at its end or on a failure.
    FramePtr ReceiveFrame();
    bool StepBackByDecoding(int streamIndex);
    bool MakeCurrent(int runIndex);
    void AppendToRun(FramePtr frame);
    void TrimRun();
    void ClearRun();
    void DropAfterSeek();

    Demuxer& m_file;
    StreamDecoder m_decoder;
    int m_lastStream = -1;
    PictureTurn m_turn; // of the stream being decoded
    FramePtr m_current; // the current frame, valid when m_hasFrame
    bool m_hasFrame = false;
    // Frames decoded one after the other, in the order they are shown: the stream decoder's next frame
    // follows the last one. Stepping within them costs no decoding; their bytes are bounded.
    std::deque<FramePtr> m_run;
    size_t m_runBytes = 0;
    // The current frame's place in m_run; -1 when the run begins right after the current frame, or is
    // empty because the file was repositioned since.
    int m_runPosition = -1;
    bool m_awaitingKeyFrame = false; // a seek happened and no key frame was decoded since
    int m_droppedAfterSeek = 0;
    uint64_t m_framesDecoded = 0;
    // Kept from one picture to the next.
    mutable SwsPtr m_scaler;
    mutable FramePtr m_picture; // the scaler's output, before it is copied into an image
};

} // namespace decoding
