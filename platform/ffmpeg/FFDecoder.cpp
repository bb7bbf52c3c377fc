/*
 * Implements TFFDecoder as a thin front over three parts held in Impl: a demuxer that opens the
 * file and answers the stream questions, an audio decoder that reads converted PCM from it, and a
 * video decoder that seeks, steps and copies frames. Both decoders are built on the demuxer, and
 * all three write their failures into one shared text that LastErrorText returns. Opening closes
 * whatever was open and clears that text, so an error read after a failed open describes that
 * open.
 */
#include "platform/ffmpeg/FFDecoder.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/AudioDecoder.h"
#include "platform/ffmpeg/Demuxer.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ffmpeg/VideoDecoder.h"

// The open file with its stream information, the sound converted for the mixer and the pictures for the
// preview each live in a part of their own; they share the file and the text of the last failure.
struct TFFDecoder::Impl {
    // Declared first so it is built before the three parts that are given it and destroyed after
    // them; the demuxer likewise precedes both decoders, which are built on it.
    std::string lastError;
    decoding::Demuxer file{lastError};
    decoding::AudioDecoder audio{file, lastError};
    decoding::VideoDecoder video{file, lastError};
    // Mutable so the const CopyFrameToBitmap can count; Close resets it, so the statistics cover
    // only the file now open.
    mutable uint64_t picturesCopied = 0;

    void Close() {
        picturesCopied = 0;
        // Without the libraries loaded the parts are abandoned instead of closed; in either branch
        // the two decoders go before the demuxer they were built on.
        if (FFmpegLibrariesLoaded()) {
            video.Close();
            audio.Close();
            file.Close();
        } else {
            video.Abandon();
            audio.Abandon();
            file.Abandon();
        }
    }
};

TFFDecoder::TFFDecoder() : d(std::make_unique<Impl>()) {}

TFFDecoder::~TFFDecoder() = default;

bool TFFDecoder::OpenFile(const std::string& fileName, const std::string& formatName) {
    if (!FFmpegLibrariesLoaded())
        throw Exception("Library avformat not loaded.");
    // The old file is closed before the text is cleared, so LastErrorText after this call speaks
    // only of this open.
    d->Close();
    d->lastError.clear();
    return d->file.Open(fileName, formatName);
}

void TFFDecoder::CloseFile() {
    d->Close();
}

std::string TFFDecoder::CurrentFileName() const {
    return d->file.FileName();
}

const std::string& TFFDecoder::LastErrorText() const {
    return d->lastError;
}

int TFFDecoder::StreamCount() const {
    return d->file.StreamCount();
}

int TFFDecoder::VideoStreamCount() const {
    return d->file.VideoStreamCount();
}

int TFFDecoder::FirstVideoStreamIndex() const {
    return d->file.FirstVideoStream();
}

int TFFDecoder::FirstAudioStreamIndex() const {
    return d->file.FirstAudioStream();
}

bool TFFDecoder::IsVideoStream(int streamIndex) const {
    return d->file.IsVideo(streamIndex);
}

bool TFFDecoder::IsAudioStream(int streamIndex) const {
    return d->file.IsAudio(streamIndex);
}

TFileStreamInfo TFFDecoder::GetFileStreamInfo() const {
    return d->file.FileInfo();
}

TVideoStreamInfo TFFDecoder::GetVideoStreamInfo(int streamIndex) const {
    // Any negative index picks the first video stream: on a file whose only video is stream 1,
    // GetVideoStreamInfo(-1) asks the demuxer for stream 1.
    return d->file.VideoInfo(streamIndex < 0 ? d->file.FirstVideoStream() : streamIndex);
}

TAudioStreamInfo TFFDecoder::GetAudioStreamInfo(int streamIndex) const {
    return d->file.AudioInfo(streamIndex < 0 ? d->file.FirstAudioStream() : streamIndex);
}

void TFFDecoder::SetOutputChannels(int channels) {
    d->audio.SetChannels(channels);
}

void TFFDecoder::SetOutputSampleRate(int sampleRate) {
    d->audio.SetSampleRate(sampleRate);
}

void TFFDecoder::SetOutputSampleFormat(int sampleFormat) {
    d->audio.SetSampleFormat(sampleFormat);
}

int TFFDecoder::ReadAudio(uint8_t* buffer, int count, int /*reserved*/) {
    return d->audio.Read(buffer, count);
}

bool TFFDecoder::Seek(int64_t timeUs, int flags) {
    // Only the video decoder's position moves; ReadAudio does not go through this call.
    return d->video.Seek(timeUs, flags);
}

bool TFFDecoder::DecodeNextFrame(int streamIndex) {
    return d->video.Next(streamIndex);
}

bool TFFDecoder::DecodePreviousFrame(int streamIndex) {
    return d->video.Previous(streamIndex);
}

int64_t TFFDecoder::CurrentFrameTime() const {
    return d->video.CurrentTimeUs();
}

bool TFFDecoder::CopyFrameToBitmap(QImage& bitmap) const {
    if (!d->video.CopyToImage(bitmap))
        return false;
    // Counted only when a picture was actually produced, so PicturesCopied leaves out failed
    // copies.
    ++d->picturesCopied;
    return true;
}

TVideoFrameStatistics TFFDecoder::VideoFrameStatistics() const {
    return {d->video.FramesDecoded(), d->picturesCopied, d->video.KeptBytes()};
}
