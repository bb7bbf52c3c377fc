#pragma once

// The wave input: an encoder input that pulls PCM from the program through an event instead of reading a
// file. An input whose options say "-f waveinput" names its adapter by the decimal id InputName() returns;
// the id is looked up in a registry of live adapters, never turned into a pointer.

#include <cstdint>
#include <functional>
#include <string>

// FFmpeg's AVERROR_EOF: the normal end of a wave input.
inline constexpr int kWaveInputEof = -541478725;

struct TInputWaveInfo {
    int32_t RequestedBytes = 0; // block align x 1024
    int32_t SampleRate = 0;
    int32_t Channels = 0;
    int32_t BytesPerSample = 0;
    int64_t BytesDelivered = 0; // before this read
};
using PInputWaveInfo = TInputWaveInfo*;

class TWaveInputAdapter;
// Returns the bytes written into buffer (0..RequestedBytes) or a negative value to end the input.
using TReadWaveDataEvent =
    std::function<int32_t(TWaveInputAdapter& sender, uint8_t* buffer, PInputWaveInfo info)>;

class TWaveInputAdapter {
public:
    TWaveInputAdapter();
    ~TWaveInputAdapter();
    TWaveInputAdapter(const TWaveInputAdapter&) = delete;
    TWaveInputAdapter& operator=(const TWaveInputAdapter&) = delete;

    // The name to pass as the input file of an encoder task.
    std::string InputName() const;

    TReadWaveDataEvent OnReadWaveData;

private:
    uint64_t m_id;
};

// Makes "waveinput" known to the encoder; calling it again is harmless.
void RegisterWaveInput();

// The live adapter of that name, or nullptr. The caller keeps the adapter alive for the length of the run.
TWaveInputAdapter* FindWaveInput(const std::string& inputName);

// Adds length bytes of signed 16-bit little-endian source samples into destination, scaled by volume/128 and
// saturated, by the rule of SDL_MixAudio (volume 0 leaves destination unchanged).
void MixAudio16(const uint8_t* source, uint8_t* destination, int32_t length, uint8_t volume);
