#pragma once

// The sound of the open file's first audio stream, converted to one layout (channel count, sample rate and
// sample format, always interleaved) and handed out as bytes of PCM, for the mixer. Read from the start, the
// sound keeps its place on the file's timeline: when it begins later than the file (than its picture),
// silence comes first, and a gap in its time stamps is filled with silence, an overlap cut away (see
// SoundPlacement.h). The stream's decoder opens at the first read; when the file is repositioned (a seek for
// the pictures) what was converted before the jump is dropped, and the sound goes on from the new place.

#include "platform/ffmpeg/Demuxer.h"
#include "platform/ffmpeg/FFmpegRaii.h"
#include "platform/ffmpeg/StreamDecoder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace decoding {

class AudioDecoder {
public:
    // Failures put their reason in error.
    AudioDecoder(Demuxer& file, std::string& error);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // The layout asked for; kept from one file to the next. The sample format uses FFmpeg's numbers.
    void SetChannels(int channels) { m_channels = channels; }
    void SetSampleRate(int sampleRate) { m_sampleRate = sampleRate; }
    void SetSampleFormat(int sampleFormat) { m_sampleFormat = sampleFormat; }

    // With buffer == nullptr: how many converted bytes are at hand, at most count (decoding the next frame
    // first when none are), nothing consumed. With a buffer: copies and consumes up to count bytes. -1 at
    // the end of the sound, on a failure and with no file open.
    int Read(uint8_t* buffer, int count);

    // Forgets the file's sound (the file is being closed).
    void Close();
    // With the libraries gone their objects can no longer be freed; they are let go instead.
    void Abandon();

private:
    AVSampleFormat OutputFormat() const;
    uint8_t SilenceByte() const;
    int FrameBytes() const;
    std::optional<int64_t> StampedPosition(const AVFrame* frame) const;
    bool Place(const AVFrame* frame);
    void Emit(int samples);
    bool Fill();
    bool ResamplerMatches(const AVFrame* frame) const;
    bool ConfigureResampler(const AVFrame* frame);
    bool Convert(const AVFrame* frame, int& samples);
    void DropAfterSeek();
    void ClearResampler();

    Demuxer& m_file;
    std::string& m_error;
    int m_channels = 2;
    int m_sampleRate = 44100;
    int m_sampleFormat = AV_SAMPLE_FMT_S16;

    StreamDecoder m_decoder;
    FramePtr m_frame;
    SwrPtr m_resampler;
    AVChannelLayout m_resamplerLayout{}; // what the resampler was made for
    int m_resamplerRate = 0;
    int m_resamplerFormat = -1;
    std::vector<uint8_t> m_bytes; // the converted PCM of the last frame
    size_t m_offset = 0;          // bytes of m_bytes already consumed
    size_t m_length = 0;          // bytes of m_bytes that are valid
    int64_t m_silence = 0;        // bytes of silence to hand out before m_bytes
    // Positions in samples at the output rate on the file's timeline, as AudioEncoder keeps them.
    int64_t m_position = 0;   // where the next sample out of the resampler goes
    int64_t m_written = 0;    // how far the sound handed out (or held for it) reaches
    bool m_placed = false;    // a frame was placed since the start or the last seek
    bool m_atStart = true;    // the next frame is the first one read from the file's start
    bool m_frameHeld = false; // m_frame is decoded and placed but not yet converted
    bool m_failed = false;    // the end or a failure was reached; only a seek reads on
    uint64_t m_seeksSeen = 0; // the file's seek count when this state was current
};

} // namespace decoding
