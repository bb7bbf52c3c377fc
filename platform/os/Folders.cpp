/*
 * Builds the folders the program writes to from XDG variables, the home folder and the
 * executable's folder. Whether the state and temporary folders go beside the executable is decided
 * by FoldersBesideExe on its first call, under a mutex. The answer stays cached in besideExeChoice
 * until ResetFolderChoiceForTests clears it.
 */
#include "platform/os/Folders.h"

#include "platform/os/ExePath.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace os {

namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::mutex choiceMutex;
std::optional<bool> besideExeChoice; // empty until decided
bool besideExeAllowed = true;

bool FoldersBesideExe() {
    std::lock_guard<std::mutex> lock(choiceMutex);
    // The write test runs once; later calls return the stored answer even if the folder's
    // permissions change.
    if (!besideExeChoice)
        besideExeChoice = besideExeAllowed && access(ExeDir().c_str(), W_OK) == 0;
    return *besideExeChoice;
}

} // namespace

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit, so a 16384-byte buffer is used instead.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string XdgFolder(const char* variable, const char* defaultUnderHome) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') // relative values are invalid by the XDG rules and ignored
        return WithSlash(value);
    // With HOME unset and no password entry the home is empty, WithSlash turns it into "/", and
    // the result is "/.config/".
    return WithSlash(HomeFolder()) + WithSlash(defaultUnderHome);
}

std::string StateFolder() {
    if (FoldersBesideExe())
        return ExeDir();
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "tunelay/";
}

std::string TempFolder() {
    std::string base = FoldersBesideExe() ? ExeDir() : XdgFolder("XDG_CACHE_HOME", ".cache") + "tunelay/";
    return base + "temp_" + ExeTitle() + "/";
}

std::string PrivateDataFolder() {
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "qvsoft/";
}

std::string RuntimeFolder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value && value[0] == '/')
        return WithSlash(value);
    return {};
}

void ResetFolderChoiceForTests(bool allowed) {
    std::lock_guard<std::mutex> lock(choiceMutex);
    besideExeChoice.reset();
    besideExeAllowed = allowed;
}

} // namespace os
