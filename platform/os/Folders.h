#pragma once

// The folders the program writes to. Every folder returned ends with "/".
//
// The form-state file and the per-exe temporary folder live beside the executable when its folder is
// writable (a portable install keeps everything together), else in the user's XDG folders. Which of the two
// is decided once per process, on first use, so the files never wander mid-run.

#include <string>

namespace os {

// The user's home folder ($HOME, else the password database), without a trailing "/"; empty when unknown.
std::string HomeFolder();

// An XDG base folder: the variable's value when it is set to an absolute path, else the home folder joined
// with defaultUnderHome (".config", ".cache", ".local/share").
std::string XdgFolder(const char* variable, const char* defaultUnderHome);

// The folder of the form-state file: the exe folder, or $XDG_CONFIG_HOME/tunelay/.
std::string StateFolder();

// The per-exe temporary folder ("temp_" + exe title) in the exe folder, or under $XDG_CACHE_HOME/tunelay/.
// Only the name: nothing is created.
std::string TempFolder();

// The user's private data folder, $XDG_DATA_HOME/qvsoft/ (the library folder lives in it).
std::string PrivateDataFolder();

// $XDG_RUNTIME_DIR with "/" appended; empty when the variable is not set to an absolute path.
std::string RuntimeFolder();

// For tests only: forget the decision taken on first use. The next use decides again, and puts the folders
// beside the executable only when besideExeAllowed is set and the exe folder is writable.
void ResetFolderChoiceForTests(bool besideExeAllowed);

} // namespace os
