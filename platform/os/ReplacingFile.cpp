#include "platform/os/ReplacingFile.h"

#include "platform/os/SameFile.h"

#include <cerrno>
#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kMaxLinks = 40;
// Enough names for every process and retry; the bound only stops a generator that repeats itself.
constexpr unsigned kMaxTries = 100000;
// The user's name is cut to this many bytes in a hidden name, so that the hidden name still fits the file
// system's 255.
constexpr size_t kMaxHiddenBase = 200;

class ReplaceCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "replace"; }
    std::string message(int code) const override {
        switch (static_cast<ReplaceError>(code)) {
        case ReplaceError::FolderMissing:
            return "the folder does not exist";
        case ReplaceError::NotARegularFile:
            return "it is not a regular file";
        case ReplaceError::FolderMoved:
            return "its folder was removed or moved while the file was written";
        case ReplaceError::NameLost:
            return "another file took its name while it was put in place";
        }
        return "unknown error";
    }
};

std::error_code LastError() {
    return std::error_code(errno, std::generic_category());
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool ReadLink(const std::string& path, std::string& target) {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0)
        return false;
    if (static_cast<size_t>(length) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

// The kernel's rule for links in shared folders (protected_symlinks), which an open would have applied: a
// link in a sticky folder that others may write is followed only when it is ours or the folder owner's, so
// that nobody can plant a link in /tmp that turns the output into another user's file.
bool MayFollow(const std::string& link, const struct stat& linkStatus) {
    struct stat folder {};
    if (stat(FolderOf(link).c_str(), &folder) != 0)
        return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || linkStatus.st_uid == geteuid() || linkStatus.st_uid == folder.st_uid;
}

// The file a name leads to once the links at its end are followed, and its folder, held open.
struct Target {
    std::string folder;
    std::string name;
    bool exists = false;
    struct stat status {};
    FileDescriptor folderFd;
};

bool FindTarget(const std::string& path, Target& target, std::error_code& error) {
    if (path.empty()) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    std::string current = path;
    for (int links = 0;; ++links) {
        if (lstat(current.c_str(), &target.status) != 0) {
            if (errno == ENOTDIR) {
                error = ReplaceError::FolderMissing;
                return false;
            }
            if (errno != ENOENT) {
                error = LastError(); // a name too long for the file system, a folder we may not enter
                return false;
            }
            target.exists = false;
            break;
        }
        if (!S_ISLNK(target.status.st_mode)) {
            if (!S_ISREG(target.status.st_mode)) {
                error = ReplaceError::NotARegularFile;
                return false;
            }
            target.exists = true;
            break;
        }
        std::string link;
        if (links == kMaxLinks) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return false;
        }
        if (!MayFollow(current, target.status)) {
            error = std::make_error_code(std::errc::permission_denied);
            return false;
        }
        if (!ReadLink(current, link)) {
            error = LastError();
            return false;
        }
        current = !link.empty() && link[0] == '/' ? link : FolderOf(current) + "/" + link;
    }
    target.folder = FolderOf(current);
    target.name = NameOf(current);
    if (target.name.empty() || target.name == "." || target.name == "..") {
        error = ReplaceError::NotARegularFile; // the name of a folder
        return false;
    }
    target.folderFd = FileDescriptor(open(target.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.folderFd.Valid()) {
        error =
            errno == ENOENT || errno == ENOTDIR ? std::error_code(ReplaceError::FolderMissing) : LastError();
        return false;
    }
    error.clear();
    return true;
}

// Cuts text to at most limit bytes without splitting a UTF-8 character.
std::string Shortened(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

const std::error_category& ReplaceErrorCategory() {
    static const ReplaceCategory category;
    return category;
}

std::error_code make_error_code(ReplaceError error) {
    return {static_cast<int>(error), ReplaceErrorCategory()};
}

bool ReplacingFile::CheckTarget(const std::string& path, std::error_code& error) {
    Target target;
    return FindTarget(path, target, error);
}

ReplacingFile::ReplacingFile(const std::string& path, std::error_code& error, Kind kind) : m_path(path) {
    Target target;
    if (!FindTarget(path, target, error))
        return;
    m_folder = target.folder;
    m_name = target.name;
    m_folderFd = std::move(target.folderFd);
    m_replacesFile = target.exists;

    if (kind != Kind::Hidden && CreateUnnamed()) {
        m_kind = Kind::Unnamed;
    } else if (kind == Kind::Unnamed) {
        error = LastError();
        Discard();
        return;
    } else if (!CreateHidden(error)) {
        Discard();
        return;
    }

    // Made with 0666, so the umask has shaped what a new file gets; until it is complete only its owner may
    // read it, where the file system keeps permissions at all (a FAT stick does not).
    struct stat created {};
    if (fstat(m_file.Get(), &created) != 0) {
        error = LastError();
        Discard();
        return;
    }
    if (fchmod(m_file.Get(), S_IRUSR | S_IWUSR) != 0) {
        // The file system decides the permissions itself.
    }
    m_mode = target.exists ? target.status.st_mode & 0777 : created.st_mode & 0777;
    m_owner = target.exists ? target.status.st_uid : created.st_uid;
    m_group = target.exists ? target.status.st_gid : created.st_gid;
    error.clear();
}

ReplacingFile::~ReplacingFile() {
    Discard();
}

bool ReplacingFile::CreateUnnamed() {
    FileDescriptor file(openat(m_folderFd.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file.Valid())
        return false;
    // Without /proc the file could neither be reopened by name nor linked into the folder.
    const std::string name = "/proc/self/fd/" + std::to_string(file.Get());
    struct stat viaName {};
    struct stat held {};
    if (stat(name.c_str(), &viaName) != 0 || fstat(file.Get(), &held) != 0 || !SameFile(viaName, held)) {
        errno = EOPNOTSUPP;
        return false;
    }
    m_file = std::move(file);
    m_openName = name;
    return true;
}

std::string ReplacingFile::HiddenName(unsigned counter) const {
    std::string name(1, '.');
    name += Shortened(m_name, kMaxHiddenBase);
    name += ".tunelay-" + std::to_string(getpid()) + "-" + std::to_string(counter) + ".part";
    return name;
}

bool ReplacingFile::CreateHidden(std::error_code& error) {
    std::string name;
    FileDescriptor file = CreateUniqueFileAt(
        m_folderFd.Get(), [&](unsigned counter) { return HiddenName(counter); }, name, error, 0666);
    if (!file.Valid())
        return false;
    m_file = std::move(file);
    m_kind = Kind::Hidden;
    m_hiddenName = name;
    m_openName = (m_folder == "/" ? std::string() : m_folder) + "/" + name;
    return true;
}

bool ReplacingFile::LinkUnnamed(const std::string& name, std::error_code& error) {
    if (linkat(AT_FDCWD, m_openName.c_str(), m_folderFd.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    error = LastError();
    return false;
}

bool ReplacingFile::MoveIntoPlace(std::error_code& error) {
    const int folder = m_folderFd.Get();
    if (m_kind == Kind::Unnamed) {
        // A new name takes the file at once; a file that is there is replaced by a rename, from a hidden
        // link made for it.
        if (!m_replacesFile) {
            if (LinkUnnamed(m_name, error))
                return true;
            if (error != std::errc::file_exists)
                return false;
        }
        for (unsigned counter = 0;; ++counter) {
            const std::string hidden = HiddenName(counter);
            if (LinkUnnamed(hidden, error)) {
                m_hiddenName = hidden;
                break;
            }
            if (error != std::errc::file_exists || counter == kMaxTries)
                return false;
        }
    }
    if (renameat(folder, m_hiddenName.c_str(), folder, m_name.c_str()) != 0) {
        error = LastError();
        return false;
    }
    m_hiddenName.clear(); // it is the file's name no more
    return true;
}

bool ReplacingFile::Commit(std::error_code& error) {
    if (!Valid()) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    const auto fail = [&](std::error_code code) {
        Discard();
        error = code;
        return false;
    };
    const int file = m_file.Get();
    // What takes the old file's place must be on the disk before it does (a file system that cannot flush
    // at all is taken as it is).
    if (fsync(file) != 0 && errno != EINVAL && errno != EOPNOTSUPP)
        return fail(LastError());
    struct stat written {};
    if (fstat(file, &written) != 0)
        return fail(LastError());
    // The owner can only be given back by a process allowed to; a file written in place kept it.
    if ((written.st_uid != m_owner || written.st_gid != m_group) && fchown(file, m_owner, m_group) != 0) {
        // Not ours to give: the file stays the writer's, as a new file would be.
    }
    if (fchmod(file, m_mode) != 0) {
        // As above: the file system decides.
    }

    // The folder must still be the one its name leads to: a file moved into a folder that was removed (or
    // moved away) would be lost, or turn up where nobody asked for it.
    struct stat held {};
    struct stat named {};
    if (fstat(m_folderFd.Get(), &held) != 0 || held.st_nlink == 0 || stat(m_folder.c_str(), &named) != 0 ||
        !SameFile(held, named))
        return fail(ReplaceError::FolderMoved);
    std::error_code moveError;
    if (!MoveIntoPlace(moveError))
        return fail(moveError == std::errc::no_such_file_or_directory
                        ? std::error_code(ReplaceError::FolderMoved)
                        : moveError);

    // Make the move itself survive a crash.
    FileDescriptor folder(openat(m_folderFd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid())
        fsync(folder.Get());
    // The name the caller gave must now hold what was written.
    const bool holds = stat(m_path.c_str(), &named) == 0 && SameFile(named, written);
    Discard(); // nothing of it is temporary any more
    if (!holds) {
        error = ReplaceError::NameLost;
        return false;
    }
    error.clear();
    return true;
}

void ReplacingFile::Discard() {
    if (!m_hiddenName.empty() && m_folderFd.Valid())
        unlinkat(m_folderFd.Get(), m_hiddenName.c_str(), 0);
    m_hiddenName.clear();
    m_file.Close();
    m_folderFd.Close();
    m_openName.clear();
}

} // namespace os
