#include "platform/os/SafeDelete.h"

#include "platform/os/Folders.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// Empties the open directory dirFd (which this function closes). Returns whether every entry went.
bool EmptyDirectory(int dirFd) {
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return false;
    }
    bool ok = true;
    // Deleting while reading may make readdir skip entries, so read again until a pass finds nothing left
    // that it could delete.
    for (bool again = true; again;) {
        again = false;
        rewinddir(dir);
        while (dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            struct stat st {};
            if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    ok = false;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                int childFd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (childFd < 0 || !EmptyDirectory(childFd) || unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
                    ok = false;
                    continue;
                }
            } else if (unlinkat(dirFd, name, 0) != 0) {
                ok = false;
                continue;
            }
            again = true;
        }
    }
    closedir(dir);
    return ok;
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return {};
    return resolved;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back(); // lstat and O_NOFOLLOW look through a trailing "/"
    return path;
}

} // namespace

bool IsProtectedFolder(const std::string& folder) {
    if (folder.empty())
        return true;
    std::string path = WithoutTrailingSlashes(folder);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return true;
    std::string real = RealPath(path);
    if (real.empty())
        real = path; // does not resolve (yet): judge the name as given
    if (real == "/")
        return true;
    // The home folder, and any folder holding it, would take the user's files along.
    for (const std::string& home : {HomeFolder(), RealPath(HomeFolder())}) {
        if (!home.empty() && (home == real || home.starts_with(real + "/")))
            return true;
    }
    return false;
}

bool EmptyFolderAt(int folderFd) {
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0); // EmptyDirectory closes what it is given
    return fd >= 0 && EmptyDirectory(fd);
}

bool RemoveEntryAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT;
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    EmptyDirectory(fd);
    return unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool RemoveTree(const std::string& folder) {
    if (IsProtectedFolder(folder))
        return false;
    std::string path = WithoutTrailingSlashes(folder);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR; // nothing of that name
    if (!S_ISDIR(st.st_mode))
        return false;

    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    EmptyDirectory(fd);
    rmdir(path.c_str());
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

} // namespace os
