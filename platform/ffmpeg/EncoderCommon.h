#pragma once

// What the audio and the video output encoders share: choosing a format the encoder takes, the options
// every encoder is opened with, and the loop that turns frames into packets.

#include "platform/ffmpeg/FFmpegApi.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace encoder {

// The input's format when the encoder takes it, else the first the encoder lists. An encoder that lists
// none takes the input's, or fallback when the input has none. supported ends with none.
template <class Format>
Format ChooseFormat(const Format* supported, Format none, Format input, Format fallback) {
    if (!supported)
        return input != none ? input : fallback;
    for (const Format* f = supported; *f != none; ++f)
        if (*f == input)
            return input;
    return supported[0];
}

// Gives context the options every output encoder shares, then opens it: the bit rate (0: the encoder's
// default), a fixed quality (-q) when given, the global header the container may need, and as many threads
// as FFmpeg chooses. A failure names the codec and, through describe, the format it was asked for.
void OpenEncoder(AVCodecContext* context, const AVCodec* codec, int64_t bitRate,
                 const std::optional<double>& qscale, bool globalHeader,
                 const std::function<std::string()>& describe);

// Sends frame (null: the end of the stream) to the encoder and hands every packet it gives back to write.
// kind names the stream in an error: "Audio" or "Video".
void EncodeFrame(AVCodecContext* context, AVFrame* frame, AVPacket* packet, const char* kind,
                 const std::function<void(AVPacket*)>& write);

} // namespace encoder
