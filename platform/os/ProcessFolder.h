#pragma once

// A folder of one running process inside a folder that several processes share. It is named after the
// process id, held open and locked (flock) for as long as the process keeps it, so that any other process can
// tell the folder of a running process from one that a killed process left behind: the kernel drops the lock
// when its holder ends, however it ends.

#include "platform/os/AtomicFile.h"
#include "platform/os/PrivateFolder.h"

#include <string>

namespace os {

class ProcessFolder {
public:
    ProcessFolder() = default;
    ~ProcessFolder() = default;
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

    // Makes this process's folder in the held parent and takes it: <pid>, mode 0700. A folder of that name
    // that no process holds (a killed process had our id) is taken over and emptied; one that a running
    // process holds (a process with our id in another process namespace) is left alone for <pid>-1, <pid>-2,
    // ... Whatever was held before is let go first. False, with the reason, when no folder can be made.
    bool Create(const FolderHandle& parent, std::string& reason);

    bool Valid() const { return m_fd.Valid(); }
    // The folder's path, with its closing "/".
    const std::string& Path() const { return m_path; }
    // Whether the folder held is still the one under its path.
    bool InPlace() const;
    // Lets go of the folder: from now on it counts as left behind.
    void Release();

private:
    FileDescriptor m_fd;
    std::string m_path;
};

// Removes from the held folder everything that no running process holds: the folders that killed processes
// left, with everything in them, and any loose entry. Links are removed, never followed. A folder is removed
// while its lock is held, so its process cannot take it back in the middle.
void RemoveLeftovers(const FolderHandle& folder);

} // namespace os
