#pragma once

// Folders that only the current user may change. Code or temporary files kept in a folder that others can
// write could be replaced under our feet, so such a folder is refused.

#include <string>

namespace os {

// Whether the existing folder is private: a real directory (not a symbolic link), owned by the current user,
// not writable by group or others. When it is not, reason says why (a short text for an error message).
bool CheckPrivateFolder(const std::string& folder, std::string& reason);

// Creates the folder and any missing parents, each one it makes with mode 0700, then checks the folder as
// CheckPrivateFolder does. Returns whether the folder now exists and is private; reason says why not.
bool CreatePrivateFolder(const std::string& folder, std::string& reason);

} // namespace os
