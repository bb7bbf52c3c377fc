#pragma once

// A new file that takes the place of the one at a name only once it is complete. It is written in the
// name's own folder as a file without a name (or, where the file system cannot make one, under a hidden
// temporary name), and moved over the old file in one step by Commit. Until then the old file stays as it
// was; a file that is discarded, or whose process is killed, never carries the name.

#include "platform/os/AtomicFile.h"

#include <string>
#include <system_error>

#include <sys/types.h>

namespace os {

// Why a file could not be prepared or put in place, beyond what the system's own error numbers say.
enum class ReplaceError {
    FolderMissing = 1, // the name's folder does not exist
    NotARegularFile,   // the name is a folder, a device or a pipe: nothing that a file could replace
    FolderMoved,       // the folder was removed or moved away while the file was written
    NameLost,          // after the move, the name does not hold the file that was written
};
const std::error_category& ReplaceErrorCategory();
std::error_code make_error_code(ReplaceError error);

class ReplacingFile {
public:
    // How the file lives until Commit.
    enum class Kind {
        Automatic, // without a name where the file system and /proc allow it, else Hidden
        Unnamed, // O_TMPFILE, reopened and linked through /proc/self/fd; vanishes by itself if not committed
        Hidden,  // "." + name + ".tunelay-<pid>-<n>.part", created with O_EXCL, removed if not committed
    };

    ReplacingFile() = default;
    // Prepares the new file for path. A symbolic link at path is followed (to its end): as with a file
    // written in place, the file it leads to gets the new contents. On failure Valid() is false, error says
    // why, and nothing was created.
    ReplacingFile(const std::string& path, std::error_code& error, Kind kind = Kind::Automatic);
    ~ReplacingFile(); // Discard unless committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool Valid() const { return m_file.Valid(); }
    Kind GetKind() const { return m_kind; }
    int Descriptor() const { return m_file.Get(); }
    // A path that opens this very file again, for code that opens files by name.
    const std::string& OpenName() const { return m_openName; }

    // Flushes the file to the disk, gives it the permissions (and, where allowed, the owner) of the file it
    // replaces (a new file: 0666 less the umask), moves it over the name and checks that the name now holds
    // it. On failure error says why, the file is dropped and the old file was not touched (unless the check
    // after the move found the name taken by another file meanwhile: that is an error too).
    bool Commit(std::error_code& error);
    // Drops the file; the name keeps what it had. Also done by the destructor.
    void Discard();

    // What the constructor checks before it creates anything: path's folder exists, its name fits the file
    // system, and it names a regular file or nothing yet (links followed).
    static bool CheckTarget(const std::string& path, std::error_code& error);

private:
    std::string HiddenName(unsigned counter) const;
    bool CreateUnnamed();
    bool CreateHidden(std::error_code& error);
    bool MoveIntoPlace(std::error_code& error);
    bool LinkUnnamed(const std::string& name, std::error_code& error);

    std::string m_path;   // the name as given
    std::string m_folder; // the folder of the file replaced (links followed)
    std::string m_name;   // its name in that folder
    FileDescriptor m_folderFd;
    FileDescriptor m_file;
    Kind m_kind = Kind::Automatic;
    std::string m_hiddenName; // Hidden: the temporary name in the folder
    std::string m_openName;
    bool m_replacesFile = false; // a file was at the name when this one was prepared
    mode_t m_mode = 0;           // the permissions the file gets
    uid_t m_owner = 0;
    gid_t m_group = 0;
};

} // namespace os

template <> struct std::is_error_code_enum<os::ReplaceError> : std::true_type {};
