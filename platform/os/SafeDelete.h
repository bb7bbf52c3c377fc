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

} // namespace os
