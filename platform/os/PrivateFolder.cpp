/*
 * Opens folders by descriptor and, for private folders, checks on that same descriptor that the
 * folder is a real directory owned by the effective user and not writable by group or others.
 * CreatePrivateFolder makes missing components with mode 0700 and then hands over to
 * OpenPrivateFolder. The overloads without a handle drop the descriptor at once.
 */
#include "platform/os/PrivateFolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// A trailing "/" would make the kernel look through a final symbolic link, so the slashes go first.
std::string WithoutTrailingSlashes(std::string folder) {
    // The size check keeps the root: "///" becomes "/", never an empty string.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string WithSlash(const std::string& folder) {
    // Callers pass a non-empty name here, since back() on an empty string is undefined.
    return folder.back() == '/' ? folder : folder + "/";
}

} // namespace

FolderHandle::FolderHandle(FileDescriptor fd, std::string path)
    : m_fd(std::move(fd)), m_path(std::move(path)) {}

FolderHandle OpenFolder(const std::string& folder, std::error_code& error) {
    // An empty name opens the current folder, but the handle keeps an empty path, so messages get
    // no prefix.
    const std::string path = folder.empty() ? std::string(".") : folder;
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    error.clear();
    return FolderHandle(std::move(fd), folder.empty() ? std::string() : WithSlash(folder));
}

bool OpenPrivateFolder(const std::string& folder, FolderHandle& held, std::string& reason) {
    // Reset first so that every failure below leaves held invalid.
    held = FolderHandle();
    const std::string path = WithoutTrailingSlashes(folder);
    if (path.empty()) {
        reason = "路径为空";
        return false;
    }
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        // errno is saved because lstat below may overwrite it; lstat only picks a clearer reason.
        const int error = errno;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            reason = "是符号链接";
        else if (error == ENOTDIR)
            reason = "不是文件夹";
        else
            reason = std::strerror(error);
        return false;
    }
    // Checked on what was opened: a name swapped after this check changes nothing we use.
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (st.st_uid != geteuid()) {
        reason = "属于其他用户";
        return false;
    }
    // For example, mode 0755 passes, while 0775 or 0757 is refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        reason = "其他用户可以写入";
        return false;
    }
    reason.clear();
    held = FolderHandle(std::move(fd), WithSlash(path));
    return true;
}

bool CreatePrivateFolder(const std::string& folder, FolderHandle& held, std::string& reason) {
    held = FolderHandle();
    std::string path = WithoutTrailingSlashes(folder);
    if (path.empty()) {
        reason = "路径为空";
        return false;
    }
    // Make each missing component in turn, from the top down.
    size_t next = 0;
    while (next != std::string::npos) {
        // Trace for "/a//b": the prefixes are "/a", "/a/" (skipped, since it ends in "/"), then
        // "/a//b" when find returns npos and the loop ends.
        next = path.find('/', next + 1);
        std::string prefix = path.substr(0, next);
        if (prefix.empty() || prefix.back() == '/')
            continue;
        // EEXIST is accepted; an existing folder with any mode is judged only if it is the last
        // one, by OpenPrivateFolder.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = std::strerror(errno);
            return false;
        }
    }
    return OpenPrivateFolder(path, held, reason);
}

bool CheckPrivateFolder(const std::string& folder, std::string& reason) {
    FolderHandle held;
    return OpenPrivateFolder(folder, held, reason);
}

bool CreatePrivateFolder(const std::string& folder, std::string& reason) {
    FolderHandle held;
    return CreatePrivateFolder(folder, held, reason);
}

} // namespace os
