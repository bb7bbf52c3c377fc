#pragma once

// Points the user's folders (XDG config, cache and data) into a test's own folder for the life of the object,
// and keeps the folders beside the test executable out of use. Afterwards the variables are as they were and
// the program chooses its folders afresh, as a new process does.

#include "platform/os/Folders.h"
#include "tests/harness/ScopedEnv.h"

#include <filesystem>

namespace testsupport {

class PrivateUserFolders {
public:
    explicit PrivateUserFolders(const std::filesystem::path& folder) {
        m_env.Set("XDG_CONFIG_HOME", (folder / "config").string());
        m_env.Set("XDG_CACHE_HOME", (folder / "cache").string());
        m_env.Set("XDG_DATA_HOME", (folder / "data").string());
        os::ResetFolderChoiceForTests(false);
    }
    ~PrivateUserFolders() { os::ResetFolderChoiceForTests(true); }
    PrivateUserFolders(const PrivateUserFolders&) = delete;
    PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

private:
    ScopedEnv m_env;
};

} // namespace testsupport
