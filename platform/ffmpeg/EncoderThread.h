#pragma once

// The worker of an encoder run: runs the run's work on its own thread and hands progress reports to the
// thread of a Qt object (the GUI thread), waiting until each one has been handled. A stop request releases
// a wait at once, so that stopping (or destroying the encoder) from the GUI thread can never deadlock with a
// report that the GUI thread has not yet handled.

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace encoder {

class EncoderThread {
public:
    // work runs on the worker thread; context names the thread that handles reports.
    EncoderThread(QObject* context, std::function<void(EncoderThread&)> work);
    ~EncoderThread(); // requests a stop and waits
    EncoderThread(const EncoderThread&) = delete;
    EncoderThread& operator=(const EncoderThread&) = delete;

    void Start();
    void RequestStop();
    void Wait();
    bool Stopping() const { return m_stop.load(std::memory_order_relaxed); }
    const std::atomic<bool>& StopFlag() const { return m_stop; }

    // Worker side: runs handler in the context's thread and waits until it has returned, or until a stop
    // is requested (the handler is then not called at all if it had not started).
    void CallInContext(std::function<void()> handler);
    // Worker side: runs handler in the context's thread without waiting.
    void PostToContext(std::function<void()> handler);

private:
    struct Call;
    class Receiver;

    Receiver* m_receiver; // a child of the context, which outlives the thread: its owner waits for it
    std::function<void(EncoderThread&)> m_work;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::shared_ptr<Call> m_current; // the call the worker is waiting for
};

} // namespace encoder
