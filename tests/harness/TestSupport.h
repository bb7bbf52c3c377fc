#pragma once

#include "tests/harness/ChildProcess.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QTimer>

#include <sys/resource.h>
#include <sys/types.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program with arguments (no shell) and waits for it.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         int timeoutMs = 300000);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// The names in a folder, so a test can see that no temporary file was left behind.
std::set<std::string> FolderEntries(const std::filesystem::path& folder);

// The permission bits of a file or folder itself (a link is not followed); fails the test when it is missing.
mode_t ModeOf(const std::filesystem::path& path);

// Lowers the size of the files this process may write while the object lives: a write beyond it fails with
// EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// Whether process pid holds an flock on the file at path, as the kernel lists it. Looking, rather than trying
// the lock ourselves, never takes it away from a process that is just taking it.
bool HoldsFlock(qint64 pid, const std::filesystem::path& path);

// Whether another process finds the file or folder at path locked (an flock it cannot take at once), as a
// clean-up in another copy of the program would.
bool LockedForOthers(const std::filesystem::path& path);

// A second process that takes something (a lock) and keeps it until released: the body runs in a forked
// child and calls holding(acquired) once it holds what it took, or failed to; holding returns when the
// holder is released, and the child ends after the body.
class ForkedHolder {
public:
    explicit ForkedHolder(const std::function<void(const std::function<void(bool acquired)>& holding)>& body);
    ~ForkedHolder() { Release(); }
    ForkedHolder(const ForkedHolder&) = delete;
    ForkedHolder& operator=(const ForkedHolder&) = delete;

    bool Acquired() const { return m_acquired; }
    void Release();

private:
    pid_t m_pid = -1;
    int m_stop = -1;
    bool m_acquired = false;
};

// A helper program that stops for good in the middle of a write (see PauseInWrite.h) and is then killed, as a
// user's kill or a crash would end it there.
class PausedChild {
public:
    // Starts program with arguments and environment and waits until it says "paused"; fails the test when it
    // ends or does not pause within the time.
    PausedChild(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment, int timeoutMs = 120000);
    ~PausedChild();
    PausedChild(const PausedChild&) = delete;
    PausedChild& operator=(const PausedChild&) = delete;

    bool Paused() const { return m_paused; }
    qint64 Pid() const { return m_process.Pid(); }
    // What it wrote so far.
    const std::string& Output() const { return m_process.Output(); }
    // Ends it with SIGKILL and waits for it.
    void Kill();

private:
    ChildProcess m_process;
    bool m_paused = false;
};

// Loads the FFmpeg libraries from the folder the build found them in (once per process); fails the test when
// that does not work.
void RequireFFmpeg();

// Processes Qt events for about ms milliseconds.
void PumpEvents(int ms);

// Processes Qt events until done() holds or timeoutMs passed; returns done().
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Acts once inside the wait for a run, in the window after the run has ended and before the wait has seen
// it: a timer notices that running() holds, then events are processed until finished() holds, and action
// runs there, still inside the wait.
class AtTheEndOfARun {
public:
    AtTheEndOfARun(std::function<bool()> running, std::function<bool()> finished,
                   std::function<void()> action);
    bool Done() const { return m_done; }

private:
    QTimer m_timer;
    bool m_done = false;
};

// A test that would hang fails instead: unless the guard is gone within the given seconds, the test program
// ends with a message naming what hung.
class HangGuard {
public:
    HangGuard(int seconds, std::string what);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    // Set under the mutex; atomic as well because the race detector loses sight of that mutex on a main
    // thread that is inside Qt's event loop, and would report the flag itself.
    std::atomic<bool> m_finished = false;
    std::thread m_watch;
};

} // namespace testsupport
