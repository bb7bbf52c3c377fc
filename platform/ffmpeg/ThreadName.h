#pragma once

// Names the calling thread, so that a profiler, top -H or a debugger tells the engine's threads apart. Linux
// keeps at most 15 characters of a name; longer names are cut.

#include <pthread.h>

#include <string>

namespace encoder {

inline void NameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace encoder
