/*
 * Runs a caller's encode function on a worker thread fed through a bounded queue. One mutex and
 * one condition variable cover the queue, and every state change notifies it. Push blocks while
 * the queue is full. The worker pops one frame at a time and encodes it outside the lock. If
 * encode throws, the exception is stored, the queue is emptied and the worker ends; the next Push
 * or Finish rethrows it.
 */
#include "platform/ffmpeg/FrameEncodeThread.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/ThreadName.h"

namespace encoder {

FrameEncodeThread::FrameEncodeThread(std::function<void(AVFrame*)> encode, size_t capacity, std::string name)
    : m_encode(std::move(encode)), m_capacity(capacity > 0 ? capacity : 1), m_name(std::move(name)) {
    m_thread = std::thread([this] { Loop(); });
}

FrameEncodeThread::~FrameEncodeThread() {
    Join();
}

void FrameEncodeThread::Loop() {
    NameThisThread(m_name);
    for (;;) {
        FramePtr frame;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed; });
            // Reached empty only once closed, so a close still lets every queued frame be encoded
            // first.
            if (m_queue.empty())
                return;
            frame = std::move(m_queue.front());
            m_queue.pop_front();
        }
        m_changed.notify_all();
        try {
            m_encode(frame.get());
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
            m_queue.clear();
            m_changed.notify_all();
            return;
        }
    }
}

void FrameEncodeThread::Push(FramePtr frame) {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.size() < m_capacity || m_failure; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        m_queue.push_back(std::move(frame));
    }
    m_changed.notify_all();
}

void FrameEncodeThread::PushReference(const AVFrame* frame) {
    FramePtr queued;
    if (frame) {
        // The clone holds new references to frame's buffers, so the caller may reuse frame at
        // once.
        queued.reset(ff().av_frame_clone(frame));
        if (!queued)
            throw Exception("Out of memory");
    }
    Push(std::move(queued));
}

void FrameEncodeThread::Join() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FrameEncodeThread::Finish() {
    Join();
    std::lock_guard lock(m_mutex);
    if (m_failure)
        std::rethrow_exception(m_failure);
}

} // namespace encoder
