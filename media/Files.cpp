#include "media/Files.h"

#include "media/Startup.h"
#include "platform/core/Exception.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/ExePath.h"
#include "platform/os/Folders.h"
#include "platform/os/PrivateFolder.h"
#include "platform/os/ProcessFolder.h"
#include "platform/os/SafeDelete.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string Trim(const std::string& text) {
    auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
    auto last = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(first), IsBlank).base();
    return std::string(first, last);
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return AsciiUpper(c); });
    return text;
}

bool HasNonAscii(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; });
}

// Case-insensitive equality: ASCII letters fold byte-wise; other letters (É, Ж) through Unicode case folding.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                           [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); }))
        return true;
    if (!HasNonAscii(a) || !HasNonAscii(b))
        return false;
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// The file name of a path: the part after its last "/", trimmed.
std::string FileNameOf(const std::string& path) {
    return Trim(path.substr(path.rfind('/') + 1));
}

// No entry can have a name that the file system cannot hold.
bool EntryMissing(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG);
}

// This process's own temporary folder, held from its first use to the engine's shut-down.
std::mutex processFolderMutex;
os::ProcessFolder processFolder;

// Creates the folder (private, mode 0700) and holds it; raises "文件夹创建失败!\r\n" + folder when it cannot
// be made, or when it is there but not ours alone.
os::FolderHandle CreateTempFolder(const std::string& folder) {
    os::FolderHandle held;
    std::string reason;
    bool ok = os::CreatePrivateFolder(folder, held, reason);
    ProcessMessages();
    if (!ok) {
        struct stat st {};
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw Exception("文件夹创建失败!\r\n" + folder + "\r\n" + reason); // there, but not ours alone
        throw Exception("文件夹创建失败!\r\n" + folder);
    }
    return held;
}

} // namespace

std::string UnsignedToStr(std::uint32_t value) {
    return std::to_string(value);
}

void ProcessMessages() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

std::string GetExeDir() {
    return os::ExeDir();
}

std::string GetModulePath() {
    return Trim(os::ExePath());
}

std::string ExtractFileTitle(const std::string& path) {
    std::string name = FileNameOf(path);
    int dot = LastPosText(".", name, -1);
    return dot > 0 ? name.substr(0, static_cast<size_t>(dot - 1)) : name;
}

std::string ExtractFileExtLower(const std::string& path) {
    std::string name = FileNameOf(path);
    std::transform(name.begin(), name.end(), name.begin(), [](char c) { return AsciiLower(c); });
    int dot = LastPosText(".", name, -1);
    return dot > 0 ? name.substr(static_cast<size_t>(dot - 1)) : std::string();
}

int LastPosText(const std::string& sought, const std::string& text, int start) {
    const long long n = static_cast<long long>(sought.size());
    const long long length = static_cast<long long>(text.size());
    long long p = start == -1 ? length : start;
    if (p >= length - n + 1)
        p = length - n + 1;
    for (; p >= 1; --p) {
        if (SameText(text.substr(static_cast<size_t>(p - 1), static_cast<size_t>(n)), sought))
            return static_cast<int>(p);
    }
    return 0;
}

std::string StringReplaceEx(const std::string& text, const std::string& oldPattern,
                            const std::string& newPattern, int flags) {
    if (oldPattern.empty())
        return text;
    const bool ignoreCase = flags & kIgnoreCase;
    const std::string searchText = ignoreCase ? AsciiUpper(text) : text;
    const std::string pattern = ignoreCase ? AsciiUpper(oldPattern) : oldPattern;
    std::string result;
    size_t rest = 0; // where the text not yet copied begins
    while (rest < text.size()) {
        size_t found = searchText.find(pattern, rest);
        if (found == std::string::npos)
            break;
        result.append(text, rest, found - rest);
        result += newPattern;
        rest = found + pattern.size();
        if (!(flags & kReplaceAll))
            break;
    }
    if (rest < text.size())
        result.append(text, rest, std::string::npos);
    return result;
}

std::string ReplaceAllIgnoreCase(const std::string& text, const std::string& oldPattern,
                                 const std::string& newPattern) {
    return StringReplaceEx(text, oldPattern, newPattern, kReplaceAll | kIgnoreCase);
}

std::int64_t GetFileSize64(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool FileExistsEx(const std::string& path, bool rejectEmpty) {
    std::string name = Trim(path);
    struct stat st {};
    if (name.empty() || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return !(rejectEmpty && st.st_size == 0);
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        return false;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    if (wanted != mode)
        chmod(path.c_str(), wanted);
    if (stat(path.c_str(), &st) != 0)
        return false;
    return ((st.st_mode & S_IWUSR) == 0) == readOnly;
}

bool DeleteFileEx(const std::string& path, bool raiseOnFailure) {
    // Never trimmed: " a.mp3" is another file than "a.mp3", and only the one named may go.
    const std::string& name = path;
    if (name.empty() || EntryMissing(name))
        return true;
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true; // a folder is not a file: nothing of ours to delete
        // A link has no permissions of its own; changing them would change its target.
        if (S_ISREG(st.st_mode))
            SetFileReadOnly(name, false);
    }
    ProcessMessages();
    unlink(name.c_str());
    ProcessMessages();
    if (EntryMissing(name))
        return true;
    if (raiseOnFailure)
        throw Exception("文件删除失败\r\n" + name);
    return false;
}

bool DeleteFolder(const std::string& folder) {
    std::string name = Trim(folder);
    struct stat st {};
    if (name.empty() || stat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return true; // no folder of that name
    bool gone = os::RemoveTree(name);
    ProcessMessages();
    return gone;
}

std::string GetTempFolder(bool create) {
    std::string folder = os::TempFolder();
    if (create)
        CreateTempFolder(folder);
    return folder;
}

std::string GetProcessTempFolder(bool create) {
    const std::string parent = GetTempFolder(false);
    const std::string ownName = parent + UnsignedToStr(static_cast<std::uint32_t>(getpid())) + "/";
    {
        std::lock_guard<std::mutex> lock(processFolderMutex);
        // Held in the per-exe folder of now and still there: a folder removed under us is made again.
        if (processFolder.Valid() && processFolder.Path().starts_with(parent) && processFolder.InPlace())
            return processFolder.Path();
    }
    if (!create)
        return ownName;
    std::string reason;
    // Another copy's clean-up may remove an empty per-exe folder between its creation and ours inside it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const os::FolderHandle held = CreateTempFolder(parent);
        std::lock_guard<std::mutex> lock(processFolderMutex);
        if (processFolder.Create(held, reason))
            return processFolder.Path();
    }
    throw Exception("文件夹创建失败!\r\n" + ownName + "\r\n" + reason);
}

void ReleaseProcessTempFolder() {
    std::lock_guard<std::mutex> lock(processFolderMutex);
    processFolder.Release();
}

void RemoveTempLeftovers(const std::string& folder) {
    os::FolderHandle held;
    std::string reason;
    if (!os::OpenPrivateFolder(folder, held, reason))
        return; // missing, or not ours to empty
    os::RemoveLeftovers(held);
    rmdir(folder.c_str()); // only when empty: a running copy's folder keeps it
}

std::string MakeUniqueTempName(const std::string& folder, const std::string& tag,
                               const std::string& extension) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/')
        base += '/';
    const std::string pid = UnsignedToStr(static_cast<std::uint32_t>(getpid()));
    std::string path;
    std::error_code error;
    os::FileDescriptor file = os::CreateUniqueFile(
        [&](unsigned counter) {
            return base + "qvsoft_temp_" + tag + FormatNameStamp(QDateTime::currentDateTime()) + "_" + pid +
                   "_" + std::to_string(counter) + extension;
        },
        path, error);
    if (!file.Valid())
        throw Exception("文件创建失败!\r\n" + path);
    return path;
}

std::string NewTempFileName(const std::string& tag, const std::string& extension) {
    return MakeUniqueTempName(GetProcessTempFolder(true), tag, extension);
}
