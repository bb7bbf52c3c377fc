#pragma once

// The sample rates the engine converts from. Studio formats reach 768 kHz; a header that claims more is
// damaged, and converting from it would make the resampler build filter tables of hundreds of megabytes over
// many seconds before it failed or, worse, went on.

#include <string>

constexpr int kMaxSampleRate = 768000;

inline bool UsableSampleRate(int sampleRate) { return sampleRate > 0 && sampleRate <= kMaxSampleRate; }

inline std::string UnusableSampleRateText(int sampleRate) {
    return "The sound's sample rate of " + std::to_string(sampleRate) + " Hz is out of range";
}
