/*
 * Test helpers that run other processes, touch files and drive Qt's event loop. RunCommand and
 * PausedChild both go through ChildProcess: the first waits for an end, the second waits for the
 * "paused" line and kills the child when it goes. Lock checks read /proc/locks or work in a forked
 * child, so the test process itself never takes the lock. PumpEvents, WaitUntil and AtTheEndOfARun
 * process Qt events in passes of at most 10 ms, and HangGuard's watcher thread ends the whole
 * program with exit code 3 when its guard outlives the timeout.
 */
#include "tests/harness/TestSupport.h"

#include "tests/harness/ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    QTemporaryDir dir(QDir::tempPath() + "/tunelay-test-XXXXXX");
    // Without this the folder would be removed as dir goes out of scope at the end of the
    // constructor; the destructor removes it instead.
    dir.setAutoRemove(false);
    m_path = dir.path().toStdString();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a destructor from throwing when the folder is already gone.
    std::filesystem::remove_all(m_path, ec);
}

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         int timeoutMs) {
    ChildProcess process;
    CommandResult result;
    // On a failed start exitCode stays -1 and output holds the error text.
    if (!process.Start(program, arguments)) {
        result.output = process.Error();
        return result;
    }
    if (!process.WaitForEnd(timeoutMs)) {
        process.Kill();
        result.output = program + " timed out";
        return result;
    }
    result.output = process.Output();
    result.exitCode = process.ExitCode();
    return result;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE returns only from WriteFile; the calling test goes on after the failure is
    // recorded.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    // When lstat fails st stays zeroed, so the result is 0.
    return st.st_mode & 07777;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of ending the
    // process.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    // Only the soft limit is lowered, so the destructor may raise it back up to the unchanged hard
    // limit.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
}

void PumpEvents(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more so that a condition that came true in the last pass counts even when the
    // time ran out.
    return done();
}

AtTheEndOfARun::AtTheEndOfARun(std::function<bool()> running, std::function<bool()> finished,
                               std::function<void()> action) {
    m_timer.setInterval(1);
    QObject::connect(
        &m_timer, &QTimer::timeout,
        [this, running = std::move(running), finished = std::move(finished), action = std::move(action)] {
            if (!running())
                return;
            // Stopped first because WaitUntil below processes events, which would otherwise fire
            // this slot again inside itself.
            m_timer.stop();
            m_done = true;
            EXPECT_TRUE(WaitUntil(finished, 60000));
            action();
        });
    m_timer.start();
}

HangGuard::HangGuard(int seconds, std::string what) {
    m_watch = std::thread([this, seconds, what = std::move(what)] {
        std::unique_lock lock(m_mutex);
        // True only when the destructor set m_finished before the timeout; the predicate also
        // covers spurious wakeups.
        if (m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished.load(); }))
            return;
        std::fprintf(stderr, "HANG: %s did not end within %d s\n", what.c_str(), seconds);
        std::fflush(stderr);
        // _Exit runs no destructors or atexit handlers, which could hang in turn.
        std::_Exit(3);
    });
}

HangGuard::~HangGuard() {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_done.notify_one();
    m_watch.join();
}

bool HoldsFlock(qint64 pid, const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    // A line reads "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    const std::string inode = std::string(":").append(std::to_string(st.st_ino)).append(" ");
    // Spaces around the pid keep pid 12 from matching a line with 123.
    const std::string owner = std::string(" ").append(std::to_string(pid)).append(" ");
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos &&
            line.find(owner) != std::string::npos)
            return true;
    return false;
}

bool LockedForOthers(const std::filesystem::path& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Exits 1 only when the file opened but the lock was refused; a lock it took is dropped at
        // _exit.
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

ForkedHolder::ForkedHolder(const std::function<void(const std::function<void(bool)>& holding)>& body) {
    int ready[2], stop[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(stop), 0);
    m_pid = fork();
    if (m_pid == 0) {
        // The child must close stop[1], or its read would never see the end of file when the
        // parent closes its copy.
        close(ready[0]);
        close(stop[1]);
        body([&](bool acquired) {
            const char got = acquired ? 'y' : 'n';
            (void)!write(ready[1], &got, 1);
            char c;
            (void)!read(stop[0], &c, 1); // returns when the parent closes its end
        });
        // _exit keeps the child from running the test program's exit handlers.
        _exit(0);
    }
    // With its copy of ready[1] closed, the read returns 0 if the child ends without calling
    // holding, leaving m_acquired false.
    close(ready[1]);
    close(stop[0]);
    m_stop = stop[1];
    char got = 0;
    EXPECT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    m_acquired = got == 'y';
}

void ForkedHolder::Release() {
    if (m_pid <= 0)
        return;
    // Closing the stop pipe lets holding return in the child, which then ends and is reaped.
    close(m_stop);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

PausedChild::PausedChild(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, int timeoutMs) {
    ChildProcess::Options options;
    options.environment = &environment;
    if (!m_process.Start(program, arguments, options)) {
        ADD_FAILURE() << m_process.Error();
        return;
    }
    // This is the line the SIGXFSZ handler of PauseInWrite writes.
    m_paused = m_process.WaitForOutput("paused\n", timeoutMs);
    if (!m_paused)
        ADD_FAILURE() << program << " did not pause in a write:\n" << m_process.Output();
}

PausedChild::~PausedChild() {
    // The child never outlives the object, paused or not.
    Kill();
}

void PausedChild::Kill() {
    m_process.Kill();
}

} // namespace testsupport
