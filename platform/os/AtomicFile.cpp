#include "platform/os/AtomicFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// A folder has many free names long before this; the bound only stops a generator that repeats itself.
constexpr unsigned kMaxTries = 100000;

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int FileDescriptor::Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileDescriptor::Close() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

FileDescriptor CreateUniqueFile(const std::function<std::string(unsigned counter)>& candidate,
                                std::string& path, std::error_code& error) {
    return CreateUniqueFileAt(AT_FDCWD, candidate, path, error);
}

FileDescriptor CreateUniqueFileAt(int folderFd, const std::function<std::string(unsigned counter)>& candidate,
                                  std::string& path, std::error_code& error, mode_t mode) {
    for (unsigned counter = 0; counter < kMaxTries; ++counter) {
        std::string name = candidate(counter);
        path = name;
        int fd = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            error.clear();
            return FileDescriptor(fd);
        }
        if (errno != EEXIST) {
            error = LastError();
            return {};
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::error_code& error) {
    return WriteFileAtomicAt(AT_FDCWD, path, bytes, error);
}

bool WriteFileAtomicAt(int folderFd, const std::string& path, std::string_view bytes, std::error_code& error,
                       Flush flush) {
    const std::string folder = FolderOf(path);
    const std::string prefix =
        (folder == "/" ? "" : folder) + "/." + NameOf(path) + ".tmp-" + std::to_string(getpid()) + "-";
    std::string temporary;
    FileDescriptor file = CreateUniqueFileAt(
        folderFd, [&](unsigned n) { return prefix + std::to_string(n); }, temporary, error);
    if (!file.Valid())
        return false;

    auto fail = [&](std::error_code code) {
        file.Close();
        unlinkat(folderFd, temporary.c_str(), 0);
        error = code;
        return false;
    };

    struct stat old {};
    if (fstatat(folderFd, path.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) &&
        fchmod(file.Get(), old.st_mode & 07777) != 0)
        return fail(LastError());
    if (!WriteAll(file.Get(), bytes) || (flush == Flush::ToDisk && fsync(file.Get()) != 0))
        return fail(LastError());
    if (close(file.Release()) != 0)
        return fail(LastError());
    if (renameat(folderFd, temporary.c_str(), folderFd, path.c_str()) != 0)
        return fail(LastError());

    if (flush == Flush::ToDisk) {
        // Make the rename itself survive a crash.
        FileDescriptor dir(openat(folderFd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.Valid())
            fsync(dir.Get());
    }
    error.clear();
    return true;
}

} // namespace os
