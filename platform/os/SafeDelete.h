#pragma once

// Recursive deletion of a folder that cannot be turned against files outside it.

#include <string>

namespace os {

// Deletes the folder and everything in it. Symbolic links inside are removed themselves, never followed, so a
// link to another folder leaves that folder whole. Refuses (and deletes nothing) an empty path, "/", the home
// folder or a folder holding it, and a folder given through a symbolic link. Returns whether the folder is
// gone: true also when it did not exist, false when it was refused or something in it could not be deleted.
bool RemoveTree(const std::string& folder);

// Whether RemoveTree refuses the folder: an empty path, a path that resolves to "/", to the home folder or to
// a folder holding it, or one whose last component is a symbolic link.
bool IsProtectedFolder(const std::string& folder);

// Deletes everything inside the open folder folderFd (which stays open and is not deleted itself), never
// following a link. Returns whether every entry went.
bool EmptyFolderAt(int folderFd);

// Deletes the entry name inside the open folder folderFd: a file or link itself, or a folder with everything
// in it, never following a link. Returns whether it is gone (true also when there was nothing of that name).
bool RemoveEntryAt(int folderFd, const std::string& name);

} // namespace os
