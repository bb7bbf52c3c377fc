#include "platform/ffmpeg/EncoderThread.h"

#include "platform/ffmpeg/ThreadName.h"

#include <QMetaObject>

#include <condition_variable>

namespace encoder {

// One handler call handed to the context's thread. It owns everything that the queued call touches, so a
// call that is still queued when the worker has given up waiting (a stop) stays harmless.
struct EncoderThread::Call {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::function<void()> handler;
    bool started = false;
    bool finished = false;
    bool cancelled = false;
};

EncoderThread::EncoderThread(QObject* context, std::function<void(EncoderThread&)> work)
    : m_context(context), m_work(std::move(work)) {}

EncoderThread::~EncoderThread() {
    RequestStop();
    Wait();
}

void EncoderThread::Start() {
    m_thread = std::thread([this] {
        NameThisThread("tunelay-run");
        m_work(*this);
    });
}

void EncoderThread::RequestStop() {
    m_stop.store(true, std::memory_order_relaxed);
    std::shared_ptr<Call> call;
    {
        std::lock_guard lock(m_mutex);
        call = m_current;
    }
    if (call) {
        // Taking the call's lock orders the stop before the worker's next look at it: no lost wake-up.
        std::lock_guard lock(call->mutex);
        call->finishedChanged.notify_all();
    }
}

void EncoderThread::Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void EncoderThread::CallInContext(std::function<void()> handler) {
    if (Stopping())
        return;
    auto call = std::make_shared<Call>();
    call->handler = std::move(handler);
    {
        std::lock_guard lock(m_mutex);
        m_current = call;
    }
    QMetaObject::invokeMethod(
        m_context,
        [call] {
            {
                std::lock_guard lock(call->mutex);
                if (call->cancelled)
                    return;
                call->started = true;
            }
            try {
                call->handler();
            } catch (...) {
                // A failing handler must not take the event loop down with it; the run goes on.
            }
            std::lock_guard lock(call->mutex);
            call->finished = true;
            call->finishedChanged.notify_all();
        },
        Qt::QueuedConnection);
    {
        std::unique_lock lock(call->mutex);
        // A stop releases the wait even while the handler runs: the handler may itself be the one stopping.
        call->finishedChanged.wait(lock, [&] { return call->finished || Stopping(); });
        if (!call->finished)
            call->cancelled = true;
    }
    std::lock_guard lock(m_mutex);
    m_current.reset();
}

void EncoderThread::PostToContext(std::function<void()> handler) {
    QMetaObject::invokeMethod(m_context, std::move(handler), Qt::QueuedConnection);
}

} // namespace encoder
