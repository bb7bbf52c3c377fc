// Runs one case of two threads touching the same memory, named by its argument, in a program built for the
// race detector with the tests' suppressions and report filter. Races between two of our threads, made
// through library functions that hand-overs inside those libraries also use; and hand-overs of ours that
// the detector must not take for races. The test (RaceReportTest.cpp) reads what the detector printed.

#include "platform/ffmpeg/EncoderThread.h"
#include "platform/ffmpeg/FFmpegApi.h"
#include "tests/harness/SystemFFmpeg.h"

#include <QByteArray>
#include <QCoreApplication>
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

// One of our threads reads a picture while another drops the frame's last reference.
void FrameUnrefWhileRead() {
    AVFrame* frame = ff().av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 64;
    if (ff().av_frame_get_buffer(frame, 0) < 0)
        std::abort();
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

// A run's worker posts a call to the main thread. With race, the call and another of our threads write one
// value unsynchronised; without, the worker writes it before it posts and the call after: a hand-over of
// ours, which the detector must see as one.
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
        {"frame-unref-while-read", FrameUnrefWhileRead}, {"parameters-copy", ParametersCopy},
        {"bytearray-append", ByteArrayAppend},           {"allocated-block", AllocatedBlock},
        {"posted-call-race", [] { PostedCall(true); }},  {"posted-call-handover", [] { PostedCall(false); }},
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
