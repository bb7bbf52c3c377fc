#include "platform/os/InstanceLock.h"

#include "platform/os/Folders.h"
#include "platform/os/PrivateFolder.h"
#include "platform/os/SameFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// Starts that meet at the same moment wait this long for each other's look at the lock's name; it takes
// microseconds, so only a stranger's lock on our folder ever makes one wait the whole time.
constexpr std::chrono::milliseconds kFolderWait{2000};
constexpr std::chrono::milliseconds kFolderPoll{10};

// Each pass looks at the name once; a name that changes under every pass is not settled by more of them.
constexpr int kPasses = 4;

// Whether some process holds a lock (flock, POSIX or open-file-description lock) on the file with the inode
// of st, as the kernel lists them in /proc/locks; nothing when the list cannot be read. The inode number
// alone decides: a device number can read differently there than through stat (overlay file systems), and
// a lock seen where there is none only keeps us from removing a file.
std::optional<bool> LockedByAnyProcess(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    if (!locks)
        return std::nullopt;
    const std::string inode = std::string(":").append(std::to_string(st.st_ino));
    // A line reads "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF": the file is the field
    // major:minor:inode.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        for (std::string field; fields >> field;) {
            if (field.size() > inode.size() && field.ends_with(inode) &&
                std::count(field.begin(), field.end(), ':') == 2)
                return true;
        }
    }
    return false;
}

// Takes an exclusive lock on the open folder, so that two starts never look at and repair the lock's name at
// the same time; it goes with the folder's descriptor. 0, or the errno of the failure (EWOULDBLOCK when
// another process kept the folder locked all the time).
int LockFolder(int folderFd) {
    const auto end = std::chrono::steady_clock::now() + kFolderWait;
    for (;;) {
        if (flock(folderFd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() >= end)
            return error;
        std::this_thread::sleep_for(kFolderPoll);
    }
}

} // namespace

InstanceLock::InstanceLock(const std::string& name) {
    const std::string fileName = name + ".lock";
    FolderHandle folder;
    std::string reason;
    // The runtime folder serves only when it is ours alone: in a folder that others may write, they could
    // take the name from us or remove our lock file.
    const std::string runtime = RuntimeFolder();
    if (runtime.empty() || !OpenPrivateFolder(runtime, folder, reason)) {
        const std::string data = PrivateDataFolder();
        m_path = data + fileName;
        if (!CreatePrivateFolder(data, folder, reason)) {
            Refuse(data, reason);
            return;
        }
    }
    m_path = folder.Path() + fileName;
    if (const int error = LockFolder(folder.Fd())) {
        Refuse(folder.Path(), error == EWOULDBLOCK ? "文件夹被其他程序锁定" : std::strerror(error));
        return;
    }
    TakeIn(folder.Fd(), fileName);
}

// Looks at what stands at the lock's name in the held folder, repairs it when it is ours to repair, and takes
// the lock. Every call on the name is relative to the held folder: a parent renamed meanwhile changes
// nothing.
void InstanceLock::TakeIn(int folderFd, const std::string& fileName) {
    const char* name = fileName.c_str();
    for (int pass = 0; pass < kPasses; ++pass) {
        struct stat st {};
        if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return Refuse(m_path, std::strerror(errno));
            FileDescriptor file(
                openat(folderFd, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file.Valid())
                return Lock(std::move(file));
            if (errno == EEXIST)
                continue;
            return Refuse(m_path, std::strerror(errno));
        }

        if (S_ISLNK(st.st_mode)) {
            // Never followed: the link goes, whatever it points at stays as it is.
            if (unlinkat(folderFd, name, 0) != 0 && errno != ENOENT)
                return Refuse(m_path, std::string("是符号链接, ") + std::strerror(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Only an empty folder is removed: whatever is inside one belongs to someone.
            if (unlinkat(folderFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
                continue;
            if (errno == ENOTEMPTY || errno == EEXIST)
                return Refuse(m_path, "是文件夹, 并且不是空的");
            return Refuse(m_path, std::string("是文件夹, ") + std::strerror(errno));
        }
        if (!S_ISREG(st.st_mode))
            return Refuse(m_path, "不是普通文件");

        // flock needs no write access, so a file we may only read (mode 0400, or another user's 0644) still
        // serves. O_NONBLOCK: a FIFO put at the name since the look above must not hang the start.
        FileDescriptor file(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.Valid()) {
            struct stat opened {};
            if (fstat(file.Get(), &opened) != 0)
                return Refuse(m_path, std::strerror(errno));
            if (!S_ISREG(opened.st_mode) || !SameFile(opened, st))
                continue; // replaced between the look and the open: look again
            return Lock(std::move(file));
        }
        const int error = errno;
        if (error == ENOENT || error == ELOOP)
            continue;
        if (error != EACCES && error != EPERM)
            return Refuse(m_path, std::strerror(error));
        // A lock file is always empty: one with contents is someone's file, not a lock left by a start.
        if (st.st_size != 0)
            return Refuse(m_path, st.st_uid != geteuid()
                                      ? std::string("属于其他用户, ") + std::strerror(error)
                                      : std::string(std::strerror(error)));
        const std::optional<bool> locked = LockedByAnyProcess(st);
        if (!locked)
            return Refuse(m_path, std::string(std::strerror(error)) + ", 无法确定是否有程序在使用它");
        if (*locked) {
            // A copy we cannot see into (started as another user) holds it: the same as a second start.
            m_heldElsewhere = true;
            return;
        }
        if (unlinkat(folderFd, name, 0) != 0 && errno != ENOENT)
            return Refuse(m_path, std::strerror(errno));
    }
    Refuse(m_path, "文件名一直在被改变");
}

void InstanceLock::Lock(FileDescriptor file) {
    if (flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
        m_file = std::move(file);
        m_acquired = true;
    } else if (errno == EWOULDBLOCK) {
        m_heldElsewhere = true;
    } else {
        Refuse(m_path, std::strerror(errno));
    }
}

void InstanceLock::Refuse(const std::string& inTheWay, const std::string& reason) {
    m_inTheWay = inTheWay;
    m_reason = reason;
}

} // namespace os
