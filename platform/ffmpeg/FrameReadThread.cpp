/*
 * Reads the wrapped source on a worker thread into a bounded queue that Read drains. Both sides
 * wait on one condition variable under one mutex. The worker's end of input sets m_ended, and its
 * exception goes into m_failure; either one ends the worker. Read reports the end or rethrows the
 * failure only after the queue is empty.
 */
#include "platform/ffmpeg/FrameReadThread.h"

#include "platform/ffmpeg/ThreadName.h"

namespace encoder {

FrameReadThread::FrameReadThread(std::unique_ptr<FrameSource> source, size_t capacity, std::string name)
    : m_source(std::move(source)), m_capacity(capacity > 0 ? capacity : 1), m_name(std::move(name)) {
    m_thread = std::thread([this] { Loop(); });
}

FrameReadThread::~FrameReadThread() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FrameReadThread::Loop() {
    NameThisThread(m_name);
    for (;;) {
        SourceFrame frame;
        bool read = false;
        try {
            read = m_source->Read(frame);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
            m_changed.notify_all();
            return;
        }
        {
            std::unique_lock lock(m_mutex);
            // The read happens outside the lock; waiting here afterwards lets a close drop the
            // frame just read instead of blocking on a full queue.
            m_changed.wait(lock, [this] { return m_queue.size() < m_capacity || m_closed; });
            if (m_closed)
                return;
            if (!read)
                m_ended = true;
            else
                m_queue.push_back(std::move(frame));
        }
        m_changed.notify_all();
        if (!read)
            return;
    }
}

bool FrameReadThread::Read(SourceFrame& frame) {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_ended || m_failure; });
        if (m_queue.empty()) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            return false;
        }
        frame = std::move(m_queue.front());
        m_queue.pop_front();
    }
    m_changed.notify_all();
    return true;
}

} // namespace encoder
