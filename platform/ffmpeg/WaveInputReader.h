#pragma once

// The frame source of a wave input: pulls PCM from a TWaveInputAdapter through its OnReadWaveData event, on
// the thread that reads the input, and hands it on as audio frames.

#include "platform/ffmpeg/MediaInput.h"

namespace encoder {

// The probe of a wave input: one PCM audio stream of the layout the options give. Throws Exception when no
// live adapter has that name.
std::shared_ptr<const ProbedInput> ProbeWaveInput(const std::string& name, const InputSettings& settings);

std::unique_ptr<FrameSource> OpenWaveInput(const ProbedInput& input, const std::atomic<bool>* stop);

} // namespace encoder
