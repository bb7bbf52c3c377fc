/*
 * Binds each FFmpeg object type to its own free call, made through ff(), so that the matching
 * std::unique_ptr alias frees the object when it goes out of scope. An input and an output format
 * context need different deleters. Closing an input also closes its I/O. An output's I/O is closed
 * here only when its format does not do its own.
 */
#pragma once

// Owners for FFmpeg objects: every object the program allocates is freed on every path through these.

#include "platform/ffmpeg/FFmpegApi.h"

#include <memory>

namespace ffraii {

// avformat_close_input takes the pointer's address and nulls only this local copy, never the
// owning pointer.
struct FormatInputDeleter {
    void operator()(AVFormatContext* p) const { ff().avformat_close_input(&p); }
};
struct FormatOutputDeleter {
    void operator()(AVFormatContext* p) const {
        // A format flagged AVFMT_NOFILE does its own I/O, and pb is null before a file has been
        // opened; either way only the context is freed.
        if (p->pb && !(p->oformat->flags & AVFMT_NOFILE))
            ff().avio_closep(&p->pb);
        ff().avformat_free_context(p);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const { ff().avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { ff().av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { ff().av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* p) const { ff().swr_free(&p); }
};
// sws_freeContext, like av_audio_fifo_free and av_free below, takes the pointer itself rather than
// its address.
struct SwsDeleter {
    void operator()(SwsContext* p) const { ff().sws_freeContext(p); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* p) const { ff().avfilter_graph_free(&p); }
};
struct FilterInOutDeleter {
    void operator()(AVFilterInOut* p) const { ff().avfilter_inout_free(&p); }
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* p) const { ff().av_audio_fifo_free(p); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* p) const { ff().av_dict_free(&p); }
};
struct AvFreeDeleter {
    void operator()(void* p) const { ff().av_free(p); }
};

} // namespace ffraii

using FormatInputPtr = std::unique_ptr<AVFormatContext, ffraii::FormatInputDeleter>;
using FormatOutputPtr = std::unique_ptr<AVFormatContext, ffraii::FormatOutputDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, ffraii::CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, ffraii::FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, ffraii::PacketDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, ffraii::SwrDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, ffraii::SwsDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, ffraii::FilterGraphDeleter>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, ffraii::FilterInOutDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, ffraii::AudioFifoDeleter>;
using AvBufferPtr = std::unique_ptr<void, ffraii::AvFreeDeleter>;
