#pragma once

// One running instance per user: an exclusive lock on a file in the user's runtime folder, held for the
// lifetime of the object and dropped by the kernel when the process ends, however it ends.

#include "platform/os/AtomicFile.h"

#include <string>

namespace os {

class InstanceLock {
public:
    // Tries to take the lock named name ("qvsoft_tunelay_1") at once, without waiting. The lock file is
    // $XDG_RUNTIME_DIR/<name>.lock, or <name>.lock in the private data folder when there is no runtime
    // folder.
    explicit InstanceLock(const std::string& name);
    ~InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // This object holds the lock.
    bool Acquired() const { return m_acquired; }
    // Another holder has it (another instance is running). When the lock could not be tried at all (no
    // folder for the file), neither this nor Acquired is set: the program may run rather than never start.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // The lock file's path.
    const std::string& Path() const { return m_path; }

private:
    FileDescriptor m_file;
    std::string m_path;
    bool m_acquired = false;
    bool m_heldElsewhere = false;
};

} // namespace os
