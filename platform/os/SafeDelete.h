#pragma once

// Recursive deletion of a folder that cannot be turned against files outside it.

#include <string>

namespace os {

// Deletes the folder and everything in it. Symbolic links inside are removed themselves, never followed, so a
// link to another folder leaves that folder whole. Refuses (and deletes nothing) an empty path, "/", the home
// folder, and a folder given through a symbolic link. Returns whether the folder is gone: true also when it
// did not exist, false when it was refused or something in it could not be deleted.
bool RemoveTree(const std::string& folder);

} // namespace os
