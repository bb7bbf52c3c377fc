#include "platform/ffmpeg/EncoderThread.h"

#include "platform/ffmpeg/ThreadName.h"

#include "platform/os/AtomicFile.h"

#include <QSocketNotifier>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace encoder {

// Runs, in the context's thread, the handlers the worker queues for it. The handlers wait in a queue under a
// lock of ours, and an eventfd watched by a socket notifier in the context's thread wakes that thread: the
// lock orders everything the worker did before queueing a handler before the handler runs, in a way that
// tools checking threads see (Qt's own event queue hands its events over with atomics they cannot see).
// A child of the context: once retired it lives on until the handlers still queued have run, so a Finished
// queued at the end of the run is still delivered after the worker is gone.
class EncoderThread::Receiver : public QObject {
public:
    explicit Receiver(QObject* context)
        : QObject(context), m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          m_notifier(m_wake.Get(), QSocketNotifier::Read, this) {
        if (!m_wake.Valid())
            throw std::runtime_error("Cannot create the event descriptor of the run's worker");
        connect(&m_notifier, &QSocketNotifier::activated, this, &Receiver::RunQueued);
    }

    // Worker side.
    void Post(std::function<void()> handler) {
        {
            std::lock_guard lock(m_mutex);
            m_handlers.push_back(std::move(handler));
        }
        const uint64_t one = 1;
        while (write(m_wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Context side, once no worker posts any more: deleted as soon as nothing is queued.
    void Retire() {
        m_retired = true;
        if (Empty())
            deleteLater();
    }

private:
    bool Empty() {
        std::lock_guard lock(m_mutex);
        return m_handlers.empty();
    }

    // Each handler runs outside the lock, one at a time in the order queued. The counter is read back first,
    // so that a handler queued while these run wakes this thread again.
    void RunQueued() {
        uint64_t count = 0;
        while (read(m_wake.Get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
        for (;;) {
            std::function<void()> handler;
            {
                std::lock_guard lock(m_mutex);
                if (m_handlers.empty())
                    break;
                handler = std::move(m_handlers.front());
                m_handlers.pop_front();
            }
            handler();
        }
        if (m_retired)
            deleteLater();
    }

    os::FileDescriptor m_wake;
    QSocketNotifier m_notifier; // after m_wake: stops watching before the descriptor is closed
    bool m_retired = false;     // context's thread only
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_handlers;
};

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
    : m_receiver(new Receiver(context)), m_work(std::move(work)) {}

EncoderThread::~EncoderThread() {
    RequestStop();
    Wait();
    // After the handlers still queued: a Finished posted at the end of the run is still delivered.
    m_receiver->Retire();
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
    m_receiver->Post([call] {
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
    });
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
    m_receiver->Post(std::move(handler));
}

} // namespace encoder
