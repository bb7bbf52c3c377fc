#pragma once

// TFFDecoder: opens one media file and answers what the program asks of it: stream information for probing,
// audio converted to a chosen layout for the mixer, and single video frames for the cut tool's preview.
// Each instance is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class QImage;

struct TFileStreamInfo {
    int64_t Duration = -1;  // whole file, microseconds; -1 when the file gives none
    int64_t StartTime = 0;  // microseconds
    int64_t BitRate = 0;    // bit/s
    std::string FormatName; // demuxer name
};

struct TVideoStreamInfo {
    std::string CodecName;
    int64_t Duration = -1; // microseconds; -1 when the stream gives none
    int64_t BitRate = 0;   // bit/s
    // As the pictures are seen: stood upright when the file says they are stored turned.
    int Height = 0;
    int Width = 0;
    int FrameRateNum = 0;
    int FrameRateDen = 0;
};

// What the pictures of the open file have cost so far.
struct TVideoFrameStatistics {
    uint64_t FramesDecoded = 0;  // video frames the codec gave since the file was opened
    uint64_t PicturesCopied = 0; // pictures made by CopyFrameToBitmap since the file was opened
    size_t KeptFrameBytes = 0;   // decoded frames held so that stepping back needs no decoding
};

struct TAudioStreamInfo {
    std::string CodecName;
    int64_t BitRate = 0; // bit/s
    int Channels = 0;
    int SampleRate = 0;
};

class TFFDecoder {
public:
    TFFDecoder();
    ~TFFDecoder();
    TFFDecoder(const TFFDecoder&) = delete;
    TFFDecoder& operator=(const TFFDecoder&) = delete;

    // Opens fileName (UTF-8), closing a file already open. An empty formatName lets the libraries detect the
    // format. False: no file is open and LastErrorText says why. Throws Exception("Library <name> not
    // loaded.") when the FFmpeg libraries are not loaded.
    bool OpenFile(const std::string& fileName, const std::string& formatName = "");
    void CloseFile();
    std::string CurrentFileName() const; // empty when no file is open
    const std::string& LastErrorText() const;

    // -1 when no file is open.
    int StreamCount() const;
    int VideoStreamCount() const;
    int FirstVideoStreamIndex() const;
    int FirstAudioStreamIndex() const;
    bool IsVideoStream(int streamIndex) const; // attached pictures (cover art) are not video
    bool IsAudioStream(int streamIndex) const;

    TFileStreamInfo GetFileStreamInfo() const;
    TVideoStreamInfo GetVideoStreamInfo(int streamIndex) const; // -1: the first video stream
    TAudioStreamInfo GetAudioStreamInfo(int streamIndex) const; // -1: the first audio stream

    // Converted audio. Set before OpenFile; the sample format uses FFmpeg's numbers (1 = signed 16-bit).
    void SetOutputChannels(int channels);
    void SetOutputSampleRate(int sampleRate);
    void SetOutputSampleFormat(int sampleFormat);
    // Bytes of converted PCM of the first audio stream. With buffer == nullptr: how many bytes are at hand
    // (decoding the next frame first when none are), nothing consumed. With a buffer: copies and consumes up
    // to count bytes. Read from the start, the sound keeps its place on the file's timeline (silence first
    // when it begins after the file's start); a damaged packet is skipped. -1 at the end of the audio or on
    // a failure (LastErrorText then says why; a sound of which no packet decodes is a failure).
    int ReadAudio(uint8_t* buffer, int count, int reserved = -1);

    // Video frames. flags: 0 none, 1 backward, 4 any frame (FFmpeg's AVSEEK_FLAG values).
    bool Seek(int64_t timeUs, int flags);
    bool DecodeNextFrame(int streamIndex = -1);
    bool DecodePreviousFrame(int streamIndex = -1);
    int64_t CurrentFrameTime() const;             // microseconds from the start of the stream
    bool CopyFrameToBitmap(QImage& bitmap) const; // the picture as it is seen, stood upright
    TVideoFrameStatistics VideoFrameStatistics() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
