#pragma once

// Names the calling thread, so that a profiler, top -H or a debugger tells the engine's threads apart. Linux
// keeps at most 15 characters of a name; longer names are cut.

#include <pthread.h>

#include <string>

namespace encoder {

inline void NameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Names the calling thread for its lifetime, then gives it its name back. The threads that FFmpeg starts for
// a codec take the name of the thread that opens it: opening a codec in one of these scopes names its pool.
class ScopedThreadName {
public:
    explicit ScopedThreadName(const std::string& name) {
        if (pthread_getname_np(pthread_self(), m_previous, sizeof m_previous) != 0)
            m_previous[0] = '\0';
        NameThisThread(name);
    }
    ~ScopedThreadName() {
        if (m_previous[0] != '\0')
            NameThisThread(m_previous);
    }
    ScopedThreadName(const ScopedThreadName&) = delete;
    ScopedThreadName& operator=(const ScopedThreadName&) = delete;

private:
    char m_previous[16] = {};
};

} // namespace encoder
