#pragma once

// A program the tests start and watch: its standard output and error merged into one pipe. Started with
// posix_spawn rather than QProcess: Qt starts a program with a clone that shares the parent's memory and runs
// code of the parent's in the child until exec, which the race detector's runtime cannot follow (it loses
// its own bookkeeping of the parent's thread).

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // kills a child still running and waits for it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    struct Options {
        const std::vector<std::string>* environment = nullptr; // replaces ours ("NAME=value" entries)
        bool forwardOutput = false; // its output goes to ours instead of being read into Output()
        bool inputPipe = false;     // its standard input is a pipe until CloseInput(), else /dev/null
    };

    // Starts program (a path, or a name looked up in PATH) with arguments. False with Error() set when it
    // cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, const Options& options);
    bool Start(const std::string& program, const std::vector<std::string>& arguments) {
        return Start(program, arguments, Options{});
    }
    const std::string& Error() const { return m_error; }
    // Ends its standard input (with Options::inputPipe).
    void CloseInput();

    pid_t Pid() const { return m_pid; }
    bool Running();
    // Reads what the child wrote, waiting up to timeoutMs for something to arrive; appends it to Output().
    void ReadFor(int timeoutMs);
    const std::string& Output() const { return m_output; }
    // Reads until the output holds text, the child ends or timeoutMs pass; whether the text came.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    // Waits up to timeoutMs for the child to end, reading its output meanwhile; false when it did not end.
    bool WaitForEnd(int timeoutMs);
    // Its exit code, or -1 when a signal ended it (or it has not ended).
    int ExitCode() const { return m_exitCode; }
    bool Crashed() const { return m_ended && m_signalled; }
    // SIGKILL, then waits for it.
    void Kill();

private:
    void Reap(bool block);

    pid_t m_pid = -1;
    int m_outputFd = -1;
    int m_inputFd = -1;
    std::string m_output;
    std::string m_error;
    bool m_ended = false;
    bool m_signalled = false;
    int m_exitCode = -1;
};

// This process's environment with the given entries ("NAME=value") set over it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries);

} // namespace testsupport
