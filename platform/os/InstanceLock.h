#pragma once

// One running instance per user: an exclusive lock on a file in a folder that only the user may change, held
// for the lifetime of the object and dropped by the kernel when the process ends, however it ends.
//
// The lock is taken for sure or the start is refused: a lock file that cannot be used is never a reason to
// run without one. What stands at the lock's name is repaired when it is ours to repair, that is when it lies
// in our own private folder and nothing of value can be lost by removing it:
//   - a symbolic link (dangling or not): the link itself is removed, its target is never touched;
//   - an empty folder;
//   - an empty regular file that we cannot open (a start as root leaves one owned by root, mode 0600) and
//     on which no process holds a lock.
// Anything else (a folder with something in it, a file with contents that we cannot open, a FIFO, socket
// or device, a folder that others may change or that cannot be made) is left as it is and refuses the start,
// with the entry in the way and the reason.

#include "platform/os/AtomicFile.h"

#include <string>

namespace os {

class InstanceLock {
public:
    // Tries to take the lock named name ("qvsoft_tunelay_1") at once, without waiting. The lock file is
    // <name>.lock in $XDG_RUNTIME_DIR when that folder is private to the user, else in the private data
    // folder (made when missing).
    explicit InstanceLock(const std::string& name);
    ~InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // This object holds the lock.
    bool Acquired() const { return m_acquired; }
    // Another process holds it: another instance is running.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // Neither: the lock cannot be used. InTheWay and Reason say why.
    bool Refused() const { return !m_acquired && !m_heldElsewhere; }

    // The lock file's path.
    const std::string& Path() const { return m_path; }
    // When refused: the file or folder in the way, and why it is (a short text for a message).
    const std::string& InTheWay() const { return m_inTheWay; }
    const std::string& Reason() const { return m_reason; }

private:
    void TakeIn(int folderFd, const std::string& fileName);
    void Lock(FileDescriptor file);
    void Refuse(const std::string& inTheWay, const std::string& reason);

    FileDescriptor m_file;
    std::string m_path;
    std::string m_inTheWay;
    std::string m_reason;
    bool m_acquired = false;
    bool m_heldElsewhere = false;
};

} // namespace os
