#pragma once

// The file a decoder has open: its streams and what they hold (what a probe asks), and the packets read from
// it by the stream decoders. A file name never selects another protocol than "file".

#include "platform/ffmpeg/FFDecoder.h"
#include "platform/ffmpeg/FFmpegRaii.h"

#include <cstdint>
#include <string>

namespace decoding {

// Every time the decoder gives is in microseconds.
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

class Demuxer {
public:
    // Failures put their reason in error.
    explicit Demuxer(std::string& error);
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Opens fileName (UTF-8); an empty formatName lets the libraries detect the format. False: no file is
    // open. Only with no file open.
    bool Open(const std::string& fileName, const std::string& formatName);
    void Close();
    // With the libraries gone the file can no longer be closed through them; it is let go instead.
    void Abandon();

    bool IsOpen() const { return m_format != nullptr; }
    const std::string& FileName() const { return m_fileName; }

    // Streams. Counts and indexes are -1 when no file is open.
    int StreamCount() const;
    int VideoStreamCount() const;
    int FirstVideoStream() const;
    int FirstAudioStream() const;
    bool IsVideo(int index) const; // attached pictures (cover art) are not video
    bool IsAudio(int index) const;
    const AVStream* Stream(int index) const; // null for an index outside the file's streams

    TFileStreamInfo FileInfo() const;
    TVideoStreamInfo VideoInfo(int index) const; // empty unless index is a video stream
    TAudioStreamInfo AudioInfo(int index) const; // empty unless index is an audio stream
    int64_t StartUs() const;                     // the file's first time stamp; 0 when it gives none

    // The next packet of any stream. False at the end of the file, or on a read failure (error says which).
    bool Read(AVPacket* packet);

    // Repositions the file as av_seek_frame does.
    bool Seek(int streamIndex, int64_t timestamp, int flags);
    // Repositions the file as avformat_seek_file does: to a point between minTimestamp and maxTimestamp.
    bool SeekWithin(int streamIndex, int64_t minTimestamp, int64_t timestamp, int64_t maxTimestamp);
    // How often the file was repositioned: a reader of one stream notices a jump made for another.
    uint64_t SeekCount() const { return m_seeks; }

private:
    std::string& m_error;
    std::string m_fileName;
    FormatInputPtr m_format;
    uint64_t m_seeks = 0;
};

} // namespace decoding
