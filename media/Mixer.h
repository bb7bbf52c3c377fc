#pragma once

// The two-input PCM mixer: while an encoder task runs it delivers one stream of signed 16-bit stereo PCM at
// 44100 Hz in which the sound of a media file (input 0, the foreground) and of a music file (input 1, the
// background) are summed, each at its own volume. The mix lasts as long as the media file's sound really
// decodes; the music is cut there, or starts again from its beginning each time it runs dry before. One
// TAudioMixer serves one run: the audio mix operation owns it, and the wave-input adapter's OnReadWaveData
// calls its MixAudioRead.

#include "platform/ffmpeg/WaveInput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The layout the mixer reads from its inputs and delivers: interleaved stereo, AV_SAMPLE_FMT_S16, 44100 Hz.
inline constexpr int kMixChannels = 2;
inline constexpr int kMixSampleRate = 44100;
inline constexpr int kMixSampleFormat = 1;

// One input of the mixer: a file whose audio comes out converted to the mixer's layout. TFFDecoder does this
// through DecoderMixSource(); tests script their own.
class TMixSource {
public:
    virtual ~TMixSource() = default;
    // Opens fileName (closing a file already open); reading then starts at the beginning of its audio.
    virtual bool OpenFile(const std::string& fileName) = 0;
    // As TFFDecoder::ReadAudio: with buffer == nullptr the bytes at hand (decoding the next frame when none
    // are), nothing consumed; with a buffer up to count bytes copied and consumed; -1 at the end or on error.
    virtual int ReadAudio(uint8_t* buffer, int count) = 0;
    virtual std::string CurrentFileName() const = 0;
    // Why the last -1 of ReadAudio was a failure (the sound cannot be decoded, the file cannot be read);
    // empty when it was the end of the sound.
    virtual std::string LastErrorText() const = 0;
};

using TMixSourceFactory = std::function<std::unique_ptr<TMixSource>()>;

// A TFFDecoder that converts to the mixer's layout.
std::unique_ptr<TMixSource> DecoderMixSource();

class TAudioMixer {
public:
    explicit TAudioMixer(TMixSourceFactory factory = DecoderMixSource);
    ~TAudioMixer();
    TAudioMixer(const TAudioMixer&) = delete;
    TAudioMixer& operator=(const TAudioMixer&) = delete;

    // Opens both inputs and resets the per-input state. False (everything it created freed) when either
    // input does not open.
    bool InitDecoders();
    // Frees both inputs; safe at any time, also repeatedly.
    void FreeDecoders();
    // Makes MixScratch at least size bytes; it never shrinks during a run.
    void EnsureScratch(int32_t size);
    // The adapter's read handler: fills buffer with at most info->RequestedBytes mixed bytes and returns how
    // many, or kWaveInputEof when the mixed stream is over.
    int32_t MixAudioRead(TWaveInputAdapter& sender, uint8_t* buffer, PInputWaveInfo info);
    // Releases the work buffer (none and capacity 0 afterwards).
    void ReleaseScratch();

    // Item 0 the media file, item 1 the music file.
    std::vector<std::string> MixFiles;
    int32_t MixFgVolume = 128;
    int32_t MixBgVolume = 128;

    std::vector<std::unique_ptr<TMixSource>> MixDecoders;
    std::vector<int32_t> MixReady;   // per input, the bytes it can deliver in the current read
    std::vector<int32_t> MixVolumes; // per input, 0..128 (the low eight bits reach MixAudio16)
    std::vector<bool> MixEnded;      // per input, it has run dry at least once
    std::vector<bool> MixActive;     // per input, it is queried in the next read (false: the mix is over)
    std::unique_ptr<uint8_t[]> MixScratch;
    int32_t MixScratchCapacity = 0;
    // Set when an input stopped giving sound by a failure rather than at its end: its file and the reason.
    std::string MixFailure;

private:
    void NoteFailure(int input);

    TMixSourceFactory m_factory;
};
