// Runs one case of two threads touching the same memory, named by its argument, in a program built for the
// race detector with the tests' suppressions and report filter, and FFmpeg as the tests load it. Races
// between two of our threads, made through library functions (FFmpeg's buffers, FIFOs, picture copies and
// codec threads; Qt's implicitly shared strings) whose own hand-overs use the same memory; and a hand-over of
// ours that the detector must not take for a race. The test (RaceReportTest.cpp) reads what it printed.

#include "platform/ffmpeg/EncoderThread.h"
#include "platform/ffmpeg/FFmpegApi.h"
#include "tests/harness/SystemFFmpeg.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

// A relaxed flag orders the two threads in time without ordering them for the detector: the second thread
// runs its part only after the first ran its part, so no memory is really used after it is freed, and the
// detector still sees two accesses that nothing synchronises.
void InTurn(const std::function<void()>& first, const std::function<void()>& second) {
    std::atomic<bool> firstDone{false};
    std::thread one([&] {
        first();
        firstDone.store(true, std::memory_order_relaxed);
    });
    std::thread two([&] {
        while (!firstDone.load(std::memory_order_relaxed))
            std::this_thread::yield();
        second();
    });
    one.join();
    two.join();
}

// A picture of size x size pixels with buffers of its own.
AVFrame* NewPicture(AVPixelFormat format, int size) {
    AVFrame* frame = ff().av_frame_alloc();
    frame->format = format;
    frame->width = size;
    frame->height = size;
    if (ff().av_frame_get_buffer(frame, 0) < 0)
        std::abort();
    return frame;
}

// One of our threads reads a picture while another drops the frame's last reference.
void FrameUnrefWhileRead() {
    AVFrame* frame = NewPicture(AV_PIX_FMT_YUV420P, 64);
    std::memset(frame->data[0], 7, static_cast<size_t>(frame->linesize[0]) * 64);
    volatile unsigned sum = 0;
    InTurn(
        [&] {
            for (int i = 0; i < frame->linesize[0] * 64; ++i)
                sum = sum + frame->data[0][i];
        },
        [&] { ff().av_frame_unref(frame); });
    ff().av_frame_free(&frame);
}

// One of our threads copies codec parameters while another rewrites their extradata.
void ParametersCopy() {
    AVCodecParameters* source = ff().avcodec_parameters_alloc();
    AVCodecParameters* copy = ff().avcodec_parameters_alloc();
    source->extradata_size = 64;
    source->extradata = static_cast<uint8_t*>(ff().av_malloc(64 + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memset(source->extradata, 0, 64 + AV_INPUT_BUFFER_PADDING_SIZE);
    // One plain store: the compiler turns a fixed-size memset into wide stores the detector checks less well.
    InTurn([&] { source->extradata[0] = 1; },
           [&] {
               if (ff().avcodec_parameters_copy(copy, source) < 0)
                   std::abort();
           });
    ff().avcodec_parameters_free(&copy);
    ff().avcodec_parameters_free(&source);
}

// Two of our threads append to one byte array.
void ByteArrayAppend() {
    QByteArray bytes(16, 'a');
    InTurn([&] { bytes.append(QByteArray(4096, 'b')); }, [&] { bytes.append(QByteArray(8192, 'c')); });
}

// A block from FFmpeg's allocator, written by two of our threads.
void AllocatedBlock() {
    auto* values = static_cast<int*>(ff().av_malloc(16 * sizeof(int)));
    InTurn([&] { values[3] = 1; }, [&] { values[3] = 2; });
    ff().av_free(values);
}

// One of our threads fills an audio FIFO, another drains it, with no lock between them.
void AudioFifo() {
    AVAudioFifo* fifo = ff().av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, 256);
    int16_t in[2 * 1024] = {};
    int16_t out[2 * 1024] = {};
    void* inPlanes[] = {in};
    void* outPlanes[] = {out};
    InTurn([&] { ff().av_audio_fifo_write(fifo, inPlanes, 1024); },
           [&] { ff().av_audio_fifo_read(fifo, outPlanes, 1024); });
    ff().av_audio_fifo_free(fifo);
}

// One of our threads copies a picture out while another drops the frame's last reference.
void ImageCopyWhileUnref() {
    AVFrame* frame = NewPicture(AV_PIX_FMT_YUV420P, 64);
    AVFrame* copy = NewPicture(AV_PIX_FMT_YUV420P, 64);
    InTurn(
        [&] {
            ff().av_image_copy(copy->data, copy->linesize, const_cast<const uint8_t**>(frame->data),
                               frame->linesize, AV_PIX_FMT_YUV420P, 64, 64);
        },
        [&] { ff().av_frame_unref(frame); });
    ff().av_frame_free(&copy);
    ff().av_frame_free(&frame);
}

// A picture handed to an encoder that codes frames on threads of its own: one of our threads sends it and
// drops its reference, another writes into it afterwards while the encoder's thread may still read it. A
// second frame keeps the memory alive, so the write is a race and never a use after free. A width the
// encoder cannot use in place makes it copy the picture, which the detector sees even in FFmpeg's SIMD build.
void FrameThreadEncoderInput() {
    const AVCodec* codec = ff().avcodec_find_encoder_by_name("mjpeg");
    AVCodecContext* context = ff().avcodec_alloc_context3(codec);
    context->width = 248;
    context->height = 248;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->time_base = AVRational{1, 25};
    context->thread_count = 4;
    context->thread_type = FF_THREAD_FRAME;
    if (!codec || ff().avcodec_open2(context, codec, nullptr) < 0)
        std::abort();
    AVFrame* frame = NewPicture(AV_PIX_FMT_YUVJ420P, 248);
    for (int plane = 0; plane < 3; ++plane)
        std::memset(frame->data[plane], 100,
                    static_cast<size_t>(frame->linesize[plane]) * (plane ? 124 : 248));
    AVFrame* kept = ff().av_frame_clone(frame);
    uint8_t* picture = frame->data[0];
    const int bytes = frame->linesize[0] * 64;
    InTurn(
        [&] {
            frame->pts = 0;
            if (ff().avcodec_send_frame(context, frame) < 0)
                std::abort();
            ff().av_frame_unref(frame);
        },
        [&] {
            for (int i = 0; i < bytes; ++i)
                picture[i] = static_cast<uint8_t>(i);
        });
    ff().avcodec_send_frame(context, nullptr);
    AVPacket* packet = ff().av_packet_alloc();
    while (ff().avcodec_receive_packet(context, packet) >= 0)
        ff().av_packet_unref(packet);
    ff().av_packet_free(&packet);
    ff().av_frame_free(&kept);
    ff().av_frame_free(&frame);
    ff().avcodec_free_context(&context);
}

// Two of our threads use one byte array: one fills it, the other inserts into it.
void ByteArrayFillInsert() {
    QByteArray bytes(4096, 'a');
    InTurn([&] { bytes.fill('b'); }, [&] { bytes.insert(16, QByteArray(64, 'c')); });
}

// Two of our threads use one string: one inserts into it, the other formats it into another.
void StringInsertArg() {
    QString text(2048, QLatin1Char('a'));
    QString formatted;
    InTurn([&] { text.insert(16, QStringLiteral("inserted")); },
           [&] { formatted = QStringLiteral("%1").arg(text); });
}

// A run's worker has a call run in the main thread (queued under the worker's lock, the main thread woken
// through a descriptor). With race, the call and another of our threads write one value unsynchronised;
// without, the worker writes it before it queues the call and the call after: a hand-over of ours, which
// the detector must see as one with no rule to help it.
int PostedCall(bool race) {
    QObject context;
    std::string shared;
    std::atomic<bool> handled{false};
    std::thread other;
    encoder::EncoderThread worker(&context, [&](encoder::EncoderThread& thread) {
        if (!race)
            shared = "built by the worker before the call";
        thread.CallInContext([&] {
            shared.assign(64, 'm');
            handled.store(true, std::memory_order_relaxed);
        });
    });
    if (race) {
        other = std::thread([&] {
            while (!handled.load(std::memory_order_relaxed))
                std::this_thread::yield();
            shared.assign(64, 'o');
        });
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (handled.load(std::memory_order_relaxed))
            QCoreApplication::quit();
    });
    poll.start(10);
    worker.Start();
    QCoreApplication::exec();
    worker.Wait();
    if (other.joinable())
        other.join();
    return static_cast<int>(shared.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string error;
    if (!testsupport::LoadSystemFFmpeg(TUNELAY_FFMPEG_LIBDIR, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::map<std::string, std::function<void()>> cases = {
        {"frame-unref-while-read", FrameUnrefWhileRead},
        {"parameters-copy", ParametersCopy},
        {"bytearray-append", ByteArrayAppend},
        {"allocated-block", AllocatedBlock},
        {"posted-call-race", [] { PostedCall(true); }},
        {"posted-call-handover", [] { PostedCall(false); }},
        {"audio-fifo", AudioFifo},
        {"image-copy-while-unref", ImageCopyWhileUnref},
        {"frame-thread-encoder-input", FrameThreadEncoderInput},
        {"bytearray-fill-insert", ByteArrayFillInsert},
        {"string-insert-arg", StringInsertArg},
    };
    const auto found = argc == 2 ? cases.find(argv[1]) : cases.end();
    if (found == cases.end()) {
        std::fprintf(stderr, "usage: race_case <case>\n");
        return 2;
    }
    found->second();
    std::fprintf(stderr, "case %s ran to its end\n", argv[1]);
    return 0;
}
