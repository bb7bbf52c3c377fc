#include "platform/os/ProcessFolder.h"

#include "platform/os/SafeDelete.h"
#include "platform/os/SameFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// Namesakes of our id are rare (a process namespace each); this many are never all running.
constexpr unsigned kMaxNames = 100;
// A folder that a cleaner removes between our mkdir and our lock is made again; a few times is plenty.
constexpr int kPasses = 4;

// The names in the open folder, "." and ".." left out.
std::vector<std::string> EntriesOf(int folderFd) {
    std::vector<std::string> names;
    const int listFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return names;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return names;
    }
    rewinddir(dir); // the duplicate shares the position of folderFd
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

} // namespace

bool ProcessFolder::Create(const FolderHandle& parent, std::string& reason) {
    Release();
    const std::string pid = std::to_string(getpid());
    for (unsigned n = 0; n < kMaxNames; ++n) {
        const std::string name = n == 0 ? pid : pid + "-" + std::to_string(n);
        for (int pass = 0; pass < kPasses; ++pass) {
            if (mkdirat(parent.Fd(), name.c_str(), 0700) != 0 && errno != EEXIST) {
                reason = std::strerror(errno);
                return false;
            }
            FileDescriptor fd(
                openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.Valid() && errno == ENOENT)
                continue; // removed by a cleaner right after it was made
            struct stat st {};
            if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || st.st_uid != geteuid())
                break; // a file, a link or a folder of someone else at the name: not ours to take
            if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) {
                    reason = std::strerror(errno);
                    return false;
                }
                break; // a running process holds it, or a cleaner is removing it
            }
            struct stat now {};
            if (fstatat(parent.Fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, st))
                continue; // a cleaner removed it between our open and our lock
            if ((st.st_mode & 07777) != 0700)
                fchmod(fd.Get(), 0700);
            EmptyFolderAt(fd.Get()); // what a killed process with our id left in it
            m_fd = std::move(fd);
            m_path = parent.Path() + name + "/";
            return true;
        }
    }
    reason = "没有可用的文件夹名";
    return false;
}

bool ProcessFolder::InPlace() const {
    struct stat held {};
    struct stat named {};
    return Valid() && fstat(m_fd.Get(), &held) == 0 && lstat(m_path.c_str(), &named) == 0 &&
           S_ISDIR(named.st_mode) && SameFile(held, named);
}

void ProcessFolder::Release() {
    m_fd.Close();
    m_path.clear();
}

void RemoveLeftovers(const FolderHandle& folder) {
    for (const std::string& name : EntriesOf(folder.Fd())) {
        struct stat st {};
        if (fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            unlinkat(folder.Fd(), name.c_str(), 0);
            continue;
        }
        FileDescriptor fd(openat(folder.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.Valid() || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a running process's folder
        EmptyFolderAt(fd.Get());
        unlinkat(folder.Fd(), name.c_str(), AT_REMOVEDIR);
    }
}

} // namespace os
