#pragma once

// For the helper programs that tests kill at a known point: the process stops for good in the middle of a
// file write. Once a file it writes has reached the given size, the write that would go beyond it raises
// SIGXFSZ, whose handler says "paused" on standard output and waits there to be killed. The file is left
// exactly that long, as a kill in the middle of the write leaves it.

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

inline void PauseInWritesBeyond(rlim_t bytes) {
    struct sigaction action {};
    action.sa_handler = [](int) {
        static const char line[] = "paused\n";
        (void)!write(STDOUT_FILENO, line, sizeof line - 1);
        for (;;)
            pause();
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace testsupport
