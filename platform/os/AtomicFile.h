#pragma once

// Files that appear whole or not at all, and names that no other process can take between choice and use.

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace os {

// Owns an open file descriptor and closes it.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release();
    void Close();

private:
    int m_fd = -1;
};

// Creates a new empty file, mode 0600, under the first of candidate(0), candidate(1), ... that names no
// existing entry (O_CREAT|O_EXCL: the name is ours the moment it is chosen). path receives the name. On
// failure (the folder is missing, the disk is full, no free name among many tries) returns an invalid
// descriptor and sets error.
FileDescriptor CreateUniqueFile(const std::function<std::string(unsigned counter)>& candidate,
                                std::string& path, std::error_code& error);
// The same with the candidate names relative to the open folder folderFd (AT_FDCWD: the current folder), and
// the mode given (less the umask).
FileDescriptor CreateUniqueFileAt(int folderFd, const std::function<std::string(unsigned counter)>& candidate,
                                  std::string& path, std::error_code& error, mode_t mode = 0600);

// Replaces the file at path with bytes, whole or not at all: the bytes go to a new temporary file in the same
// folder, are flushed to the disk, and the temporary is renamed over path. An existing file keeps its
// permission bits; a symbolic link at path is replaced, never written through. On any failure path is
// untouched, the temporary is removed, and error says what failed.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, std::error_code& error);

enum class Flush {
    ToDisk, // the file and its rename survive a crash
    None,   // for files whose contents are checked before every use, so a crash only costs a rewrite
};

// WriteFileAtomic with path relative to the open folder folderFd (AT_FDCWD: the current folder): the
// temporary is made, written and renamed inside that folder, whatever happens to its name meanwhile.
//
// The temporary is "." + the file's name + ".tmp-" + the writer's process id + "-" + a counter, and the
// writer holds a lock (flock) on it while it writes, so that a process killed in the middle leaves a
// temporary that RemoveAbandonedTemporariesAt can tell from one being written.
bool WriteFileAtomicAt(int folderFd, const std::string& path, std::string_view bytes, std::error_code& error,
                       Flush flush = Flush::ToDisk);

// Removes from the open folder folderFd the temporaries that WriteFileAtomicAt left for any of the file names
// when their writer was killed. A temporary is abandoned only when both say so: the process named in it no
// longer exists, and no process holds its lock. The process id alone could belong to a writer in another
// process namespace, and the lock alone is not yet taken in the moment between the temporary's creation and
// its lock (nor after the last write, before the rename). Other names are never touched.
void RemoveAbandonedTemporariesAt(int folderFd, const std::vector<std::string>& names);

} // namespace os
