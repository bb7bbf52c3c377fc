/*
 * Starts a program with posix_spawnp and watches it. Its standard output and error share one
 * non-blocking pipe that ReadFor drains into m_output, and its standard input is either a second
 * pipe or /dev/null. Running, WaitForEnd and Kill all go through Reap, which collects the exit
 * status once and records it in m_ended, m_signalled and m_exitCode. Start must come first.
 * WaitForOutput and WaitForEnd mix status polling with reads, so the test keeps taking output
 * while it waits. The destructor kills and reaps a child still running, then closes the pipe ends
 * this side holds.
 */
#include "tests/harness/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Pointers into the strings' own buffers, ending with the null entry that argv and envp need. The
// strings must outlive the result and must not be resized while it is in use.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::~ChildProcess() {
    // Kill reaps the child before the pipe ends are closed, so no zombie is left behind.
    Kill();
    CloseInput();
    if (m_outputFd >= 0)
        close(m_outputFd);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const Options& options) {
    int outputPipe[2] = {-1, -1};
    int inputPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of the child after exec. The only way they reach the child is
    // through the dup2 actions below, and the copies those make on descriptors 0, 1 and 2 do not
    // carry the flag.
    if ((!options.forwardOutput && pipe2(outputPipe, O_CLOEXEC) != 0) ||
        (options.inputPipe && pipe2(inputPipe, O_CLOEXEC) != 0)) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        // The -1 starting values mark ends that were never made, so only descriptors that exist
        // are closed.
        for (int fd : {outputPipe[0], outputPipe[1], inputPipe[0], inputPipe[1]})
            if (fd >= 0)
                close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.forwardOutput) {
        // Both streams are copies of one write end, so the parent sees them interleaved in the
        // order they were written.
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDERR_FILENO);
    }
    if (options.inputPipe)
        posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers = PointersTo(argv);
    // The copy must live until posix_spawnp returns, because envPointers point into it.
    std::vector<std::string> envCopy =
        options.environment ? *options.environment : std::vector<std::string>{};
    std::vector<char*> envPointers = PointersTo(envCopy);

    // posix_spawnp returns an error number instead of setting errno, hence strerror(result) below.
    const int result = posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                    options.environment ? envPointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the child's ends. While it still held the write end, read
    // would never report end of file, even after the child exits.
    for (int fd : {outputPipe[1], inputPipe[0]})
        if (fd >= 0)
            close(fd);
    // These are kept even when the spawn fails, so the destructor and CloseInput still close them.
    m_outputFd = outputPipe[0];
    m_inputFd = inputPipe[1];
    if (result != 0) {
        m_pid = -1;
        m_error = "cannot start " + program + ": " + std::strerror(result);
        return false;
    }
    // With the pipe non-blocking, ReadFor's loop ends with EAGAIN once the pipe is empty instead
    // of blocking.
    if (m_outputFd >= 0)
        fcntl(m_outputFd, F_SETFL, fcntl(m_outputFd, F_GETFL) | O_NONBLOCK);
    return true;
}

void ChildProcess::CloseInput() {
    if (m_inputFd >= 0)
        close(m_inputFd);
    m_inputFd = -1;
}

// waitpid is retried when a signal interrupts it. With WNOHANG it returns 0 while the child runs,
// and then nothing changes. Once m_ended is set it is never called again for this pid.
void ChildProcess::Reap(bool block) {
    if (m_pid <= 0 || m_ended)
        return;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != m_pid)
        return;
    m_ended = true;
    m_signalled = WIFSIGNALED(status);
    // A child ended by a signal, such as Kill's SIGKILL, gets m_signalled true and exit code -1.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Running() {
    Reap(false);
    return m_pid > 0 && !m_ended;
}

void ChildProcess::ReadFor(int timeoutMs) {
    if (m_outputFd < 0)
        return;
    pollfd descriptor{m_outputFd, POLLIN, 0};
    // poll only waits for the first data. The loop then reads until the pipe is empty (n < 0) or
    // closed (n == 0).
    if (poll(&descriptor, 1, timeoutMs) <= 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(m_outputFd, buffer, sizeof buffer);
        if (n > 0) {
            m_output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) { // every writer is gone
            close(m_outputFd);
            m_outputFd = -1;
        }
        return;
    }
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // Running is sampled before reading, so output written just before the exit is still
        // collected. The loop only gives up once the child had ended and the pipe reached end of
        // file.
        const bool running = Running();
        ReadFor(100);
        if (!running && m_outputFd < 0)
            break;
    }
    return m_output.find(text) != std::string::npos;
}

bool ChildProcess::WaitForEnd(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Reads are capped at 50 ms so the status is checked often. With no output pipe, it sleeps
        // 10 ms between checks.
        if (m_outputFd >= 0)
            ReadFor(static_cast<int>(std::min<long long>(left.count(), 50)));
        else
            usleep(10000);
    }
    // What the child wrote last; a program it started and left running may hold the pipe for longer.
    const auto drained = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    while (m_outputFd >= 0 && std::chrono::steady_clock::now() < drained)
        ReadFor(50);
    return true;
}

void ChildProcess::Kill() {
    if (!Running())
        return;
    ::kill(m_pid, SIGKILL);
    Reap(true);
}

// Every inherited entry whose name matches the name of a given entry is dropped, then the given
// entries are appended, so they win. For example, PATH=/bin and HOME=/h with {"HOME=/t"} gives
// PATH=/bin and HOME=/t. An entry without '=' is its whole text as a name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& e : entries)
            replaced = replaced || e.substr(0, e.find('=')) == name;
        if (!replaced)
            result.push_back(text);
    }
    result.insert(result.end(), entries.begin(), entries.end());
    return result;
}

} // namespace testsupport
