#pragma once

// Folders that only the current user may change. Code or temporary files kept in a folder that others can
// write could be replaced under our feet, so such a folder is refused.
//
// A folder is held by an open descriptor, not by its name: what is checked, read, written and loaded through
// the descriptor stays in that one folder, even when someone who may write its parent moves or replaces the
// name afterwards.

#include "platform/os/AtomicFile.h"

#include <string>
#include <system_error>

namespace os {

// A folder held open, with the name it was opened by.
class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(FileDescriptor fd, std::string path);

    bool Valid() const { return m_fd.Valid(); }
    // For the *at() calls: names inside the folder are relative to it.
    int Fd() const { return m_fd.Get(); }
    // The name the folder was opened by, with its closing "/"; for messages only.
    const std::string& Path() const { return m_path; }

private:
    FileDescriptor m_fd;
    std::string m_path;
};

// Opens an existing folder, following symbolic links. An invalid handle and error on failure.
FolderHandle OpenFolder(const std::string& folder, std::error_code& error);

// Opens the existing folder (never through a symbolic link) and checks on the open descriptor that it is
// private: a real directory, owned by the current user, not writable by group or others. When it is not,
// held stays invalid and reason says why (a short text for an error message).
bool OpenPrivateFolder(const std::string& folder, FolderHandle& held, std::string& reason);

// Creates the folder and any missing parents, each one it makes with mode 0700, then opens it as
// OpenPrivateFolder does.
bool CreatePrivateFolder(const std::string& folder, FolderHandle& held, std::string& reason);

// The same checks without keeping the folder open.
bool CheckPrivateFolder(const std::string& folder, std::string& reason);
bool CreatePrivateFolder(const std::string& folder, std::string& reason);

} // namespace os
