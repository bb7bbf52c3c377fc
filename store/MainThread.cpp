#include "store/MainThread.h"

#include <QCoreApplication>

#include <unistd.h>

namespace store {

bool IsMainThread() {
    // The main thread's id is the process id.
    return gettid() == getpid();
}

void ProcessPendingMessages() {
    if (IsMainThread() && QCoreApplication::instance())
        QCoreApplication::processEvents();
}

} // namespace store
