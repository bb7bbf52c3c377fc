#include "platform/ffmpeg/EncoderThread.h"

#include "platform/ffmpeg/ThreadName.h"

#include <QCoreApplication>
#include <QEvent>

#include <condition_variable>
#include <deque>

namespace encoder {

namespace {

QEvent::Type HandlerEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

// Runs, in the context's thread, the handlers the worker queues for it, one for each event of its own type.
// The handlers wait in a queue under a lock of ours rather than travel inside the event: the worker never
// touches an event again once it is posted, and the lock orders everything the worker did before posting
// before the handler, where Qt's own queue hands it over in ways that tools checking threads cannot see.
// A child of the context: it lives on while events for it are queued, after the worker is gone.
class EncoderThread::Receiver : public QObject {
public:
    explicit Receiver(QObject* context) : QObject(context) {}

    // Worker side.
    void Post(std::function<void()> handler) {
        auto* event = new QEvent(HandlerEventType()); // made before the lock below hands it over
        {
            std::lock_guard lock(m_mutex);
            m_handlers.push_back(std::move(handler));
        }
        QCoreApplication::postEvent(this, event);
    }

protected:
    bool event(QEvent* event) override {
        std::function<void()> handler;
        bool ours = false;
        {
            std::lock_guard lock(m_mutex); // before the event is looked at: see above
            ours = event->type() == HandlerEventType() && !m_handlers.empty();
            if (ours) {
                handler = std::move(m_handlers.front());
                m_handlers.pop_front();
            }
        }
        // Outside the lock: a deferred delete ends this object inside QObject::event.
        if (!ours)
            return QObject::event(event);
        handler();
        return true;
    }

private:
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
    m_receiver->deleteLater();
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
