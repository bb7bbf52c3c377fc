#pragma once

// Encodes frames on a thread of its own, so that a slow encoder (MP3 is single-threaded) runs alongside the
// decoding and the other stream's encoding. Frames wait in a bounded queue: the producer blocks while it is
// full, so memory stays the same whatever the input's length.

#include "platform/ffmpeg/FFmpegRaii.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace encoder {

class FrameEncodeThread {
public:
    // encode is called on the thread for every frame in order, and with nullptr for the end of the stream.
    // name is the thread's name.
    FrameEncodeThread(std::function<void(AVFrame*)> encode, size_t capacity, std::string name);
    // Encodes what is queued (without ending the stream), then stops the thread.
    ~FrameEncodeThread();
    FrameEncodeThread(const FrameEncodeThread&) = delete;
    FrameEncodeThread& operator=(const FrameEncodeThread&) = delete;

    // Queues a frame (nullptr: the end of the stream). Throws the thread's failure, if it has failed.
    void Push(FramePtr frame);
    // Queues a new reference to frame's data (nullptr: the end of the stream); the caller keeps frame.
    void PushReference(const AVFrame* frame);
    // Waits until every queued frame has been encoded and stops the thread; throws the thread's failure.
    void Finish();

private:
    void Loop();
    void Join();

    std::function<void(AVFrame*)> m_encode;
    size_t m_capacity;
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<FramePtr> m_queue;
    // Atomic as well as guarded by m_mutex: read in the wait predicate, written by the closing thread.
    std::atomic<bool> m_closed{false};
    std::exception_ptr m_failure;
    std::thread m_thread;
};

} // namespace encoder
