/*
 * Replaces files whole by writing a temporary in the same folder and renaming it over the target,
 * and creates files under names no other process can take. CreateUniqueFileAt claims a name with
 * O_EXCL, trying candidates in turn. WriteFileAtomicAt uses it to make the temporary, then locks,
 * writes, optionally flushes and renames it. The writer's process id goes into the temporary's
 * name, where WriterOf reads it back, so RemoveAbandonedTemporariesAt can find temporaries whose
 * writer is gone and RemoveUnlocked deletes only those whose lock nobody holds.
 */
#include "platform/os/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// A folder has many free names long before this; the bound only stops a generator that repeats itself.
constexpr unsigned kMaxTries = 100000;

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

// "a/b/c.ini" gives "a/b", "/c.ini" gives "/" and "c.ini" gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

const char kTemporaryMark[] = ".tmp-";

// The prefix of every temporary of the file name: "." + name + ".tmp-".
std::string TemporaryPrefix(const std::string& name) {
    return "." + name + kTemporaryMark;
}

// At most 10 digits keeps stoll far from overflow; the caller checks the pid's range.
bool AllDigits(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process id in a temporary's name (prefix, then "<pid>-<counter>"); 0 when entry is not one.
pid_t WriterOf(const std::string& entry, const std::string& prefix) {
    if (!entry.starts_with(prefix))
        return 0;
    // For the prefix ".app.ini.tmp-", the entry ".app.ini.tmp-1234-7" leaves "1234-7": the dash is
    // at 4, both halves are digits, and the writer is 1234.
    const std::string_view rest = std::string_view(entry).substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !AllDigits(rest.substr(0, dash)) ||
        !AllDigits(rest.substr(dash + 1)))
        return 0;
    const long long pid = std::stoll(std::string(rest.substr(0, dash)));
    // Zero already means "not a temporary", so a parsed 0 is refused, like any value above the
    // 32-bit range.
    return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

bool ProcessGone(pid_t pid) {
    // Signal 0 only tests whether the process exists; EPERM means it exists under another user, so
    // only ESRCH counts as gone.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporary entry when no process holds its lock; the lock is kept until it is gone, so a writer
// cannot start on it in between.
void RemoveUnlocked(int folderFd, const char* entry) {
    // O_NONBLOCK keeps a FIFO at the name from hanging the open, and O_NOFOLLOW refuses a link
    // there.
    FileDescriptor file(openat(folderFd, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return; // we only ever write regular files under these names
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
        return;
    // The lock is still held here; it is released when file closes on return, after the name is
    // gone.
    unlinkat(folderFd, entry, 0);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write only the bytes written are dropped, and the rest goes out in the
        // next pass.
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
    // A name that exists moves on to the next counter; any other failure stops at once. path keeps
    // the last name tried, even on failure.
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
    // "conf/app.ini" written by pid 4321 gives "conf/.app.ini.tmp-4321-", with temporaries ending
    // in 0, 1, and so on; for "/app.ini" the empty folder part avoids "//".
    const std::string prefix =
        (folder == "/" ? "" : folder) + "/" + TemporaryPrefix(NameOf(path)) + std::to_string(getpid()) + "-";
    std::string temporary;
    FileDescriptor file = CreateUniqueFileAt(
        folderFd, [&](unsigned n) { return prefix + std::to_string(n); }, temporary, error);
    if (!file.Valid())
        return false;
    // Nobody else has the new file yet, so this cannot wait; it marks the temporary as being written.
    flock(file.Get(), LOCK_EX | LOCK_NB);

    // LastError() is evaluated as the argument, before the close and unlink here can change errno.
    auto fail = [&](std::error_code code) {
        file.Close();
        unlinkat(folderFd, temporary.c_str(), 0);
        error = code;
        return false;
    };

    // Flag 0 follows a symbolic link, so the bits copied are those of the file it points at; with
    // nothing at path the temporary keeps its creation mode.
    struct stat old {};
    if (fstatat(folderFd, path.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) &&
        fchmod(file.Get(), old.st_mode & 07777) != 0)
        return fail(LastError());
    if (!WriteAll(file.Get(), bytes) || (flush == Flush::ToDisk && fsync(file.Get()) != 0))
        return fail(LastError());
    // Release comes first, so fail's Close finds nothing to close and the descriptor is never
    // closed twice.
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

void RemoveAbandonedTemporariesAt(int folderFd, const std::vector<std::string>& names) {
    // A new descriptor is opened for the listing because closedir closes the one given to
    // fdopendir; folderFd itself stays open.
    const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return;
    }
    // Names are gathered first and removed after closedir, so the folder is not changed while it
    // is being read.
    std::vector<std::string> abandoned;
    while (const dirent* entry = readdir(dir)) {
        const std::string entryName = entry->d_name;
        for (const std::string& name : names) {
            const pid_t writer = WriterOf(entryName, TemporaryPrefix(name));
            if (writer != 0 && ProcessGone(writer))
                abandoned.push_back(entryName);
        }
    }
    closedir(dir);
    // RemoveUnlocked checks the lock again, so a writer alive in another process namespace keeps
    // its temporary.
    for (const std::string& entry : abandoned)
        RemoveUnlocked(folderFd, entry.c_str());
}

} // namespace os
