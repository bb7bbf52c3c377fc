/*
 * Opens output encoders with the options they share and runs the send and receive loop that turns
 * one frame into packets. Both throw an Exception that carries FFmpeg's error text when they fail.
 */
#include "platform/ffmpeg/EncoderCommon.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegLoader.h"

#include <cmath>

namespace encoder {

void OpenEncoder(AVCodecContext* context, const AVCodec* codec, int64_t bitRate,
                 const std::optional<double>& qscale, bool globalHeader,
                 const std::function<std::string()>& describe) {
    // A zero or negative rate leaves the codec's default.
    if (bitRate > 0)
        context->bit_rate = bitRate;
    if (qscale) {
        context->flags |= AV_CODEC_FLAG_QSCALE;
        // The quantizer scale is converted to lambda units, for example qscale 2 gives 2 * 118 =
        // 236.
        context->global_quality = static_cast<int>(std::lround(*qscale * FF_QP2LAMBDA));
    }
    if (globalHeader)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // 0 lets FFmpeg choose the thread count.
    context->thread_count = 0;
    const int result = ff().avcodec_open2(context, codec, nullptr);
    if (result < 0)
        throw Exception("Could not open encoder '" + std::string(codec->name) + "' (" + describe() +
                        "): " + FFmpegErrorText(result));
}

void EncodeFrame(AVCodecContext* context, AVFrame* frame, AVPacket* packet, const char* kind,
                 const std::function<void(AVPacket*)>& write) {
    int result = ff().avcodec_send_frame(context, frame);
    // AVERROR_EOF means the encoder was already flushed, so draining twice is not an error.
    if (result < 0 && result != AVERROR_EOF)
        throw Exception(std::string(kind) + " encoding failed: " + FFmpegErrorText(result));
    for (;;) {
        result = ff().avcodec_receive_packet(context, packet);
        // EAGAIN means the encoder wants more input, and AVERROR_EOF means it is fully drained.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            throw Exception(std::string(kind) + " encoding failed: " + FFmpegErrorText(result));
        write(packet);
    }
}

} // namespace encoder
