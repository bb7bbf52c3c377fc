/*
 * Writes a file carried as a FileData value out to disk and tracks which version each folder
 * holds. Free helpers trim and pad version texts, inflate and check the value, split paths and
 * delete files with retries. TQvStoreFile holds the value either as its own copy or as a view of
 * outside bytes. Save inflates everything in memory, replaces the target through FileOps.WriteFile
 * and only then writes the version into the folder's ini file, so NeedsUpdate keeps answering true
 * until a write has completed. Pending events are processed on the main thread between the slow
 * steps.
 */
#include "store/uQvStoreFile.h"

#include "platform/core/Exception.h"
#include "platform/ini/FastIniFile.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/PrivateFolder.h"
#include "store/MainThread.h"

#include <zlib.h>

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

// kVersionKey is the ini key, and kVersionLength is the width that both versions are padded to
// before they are compared.
const char kVersionKey[] = "ver";
constexpr int kVersionLength = 8;
constexpr std::chrono::milliseconds kRetryDelay{100};

// Deflate writes at least two bits per 258 output bytes, so a stream can never inflate to more than 1032
// times its own length. A larger size field is damage, found before any memory is set aside for it.
constexpr uint64_t kMaxInflateRatio = 1032;

// Removes bytes 0..32 at both ends; the unsigned cast keeps UTF-8 bytes of 128 and above, which
// would be negative as plain char.
std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.substr(begin, end - begin);
}

// Length of the UTF-8 sequence that begins with lead; a stray byte counts as one character.
size_t SequenceLength(unsigned char lead) {
    // Lead bytes F8..FF and continuation bytes 80..BF fall through to a length of one byte.
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Version texts compare character by character by unsigned character code.
bool VersionBelow(const std::string& stored, const std::string& carried) {
    // Callers pad both sides to eight characters first: "7" and "10" become "00000007" and
    // "00000010", so 7 sorts below 10, whereas the raw texts would put "7" above "1".
    return std::lexicographical_compare(
        stored.begin(), stored.end(), carried.begin(), carried.end(),
        [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); });
}

Exception Damaged(const std::string& reason) {
    return Exception("Stored file data is damaged: " + reason + ".");
}

// Pairs inflateInit with inflateEnd: open is set only after a successful init, and the destructor
// ends the stream on every throw path.
struct InflateStream {
    z_stream stream{};
    bool open = false;
    ~InflateStream() {
        if (open)
            inflateEnd(&stream);
    }
};

// lstat does not follow links, so a symbolic link counts as existing even when it dangles, and a
// link to a folder is neither a regular file nor a folder here.
bool EntryExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// No flush to the disk: a file that a crash leaves incomplete is found by the checks before it is used, and
// written again.
bool WriteFileReplacing(const os::FolderHandle& folder, const std::string& name, std::string_view bytes,
                        std::error_code& error) {
    return os::WriteFileAtomicAt(folder.Fd(), name, bytes, error, os::Flush::None);
}

// Returns the part after the last slash, or the whole path when there is none.
std::string NameOf(const std::string& path) {
    return path.substr(GetFileFolder(path).size());
}

} // namespace

// The defaults are an atomic replace without flush, unlink, a blocking sleep of the calling
// thread, and a Checked hook that does nothing.
TStoreFileOps::TStoreFileOps()
    : WriteFile(WriteFileReplacing),
      DeleteFile([](const std::string& path) { return ::unlink(path.c_str()) == 0; }),
      Wait([](std::chrono::milliseconds delay) {
          QThread::msleep(static_cast<unsigned long>(delay.count()));
      }),
      Checked([](const os::FolderHandle&) {}) {}

std::string PadZeroLeft(const std::string& text, int n) {
    if (n <= 0)
        return {};
    // Counts characters, not bytes: each step advances by a whole UTF-8 sequence. With n = 8,
    // "123456789" keeps "12345678", and "7" gets seven zeros. The min clamps end when a sequence
    // is cut off at the end of the text.
    const std::string trimmed = Trim(text);
    size_t end = 0;
    int characters = 0;
    while (end < trimmed.size() && characters < n) {
        end += SequenceLength(static_cast<unsigned char>(trimmed[end]));
        ++characters;
    }
    end = std::min(end, trimmed.size());
    return std::string(static_cast<size_t>(n - characters), '0') + trimmed.substr(0, end);
}

void DecompressFileData(std::span<const unsigned char> source, std::string& destination) {
    destination.clear();
    if (source.size() < 4)
        throw Damaged("the size field is missing");
    // The size field is little-endian: the bytes 10 00 00 00 give a size of 16.
    const uint32_t field = uint32_t(source[0]) | uint32_t(source[1]) << 8 | uint32_t(source[2]) << 16 |
                           uint32_t(source[3]) << 24;
    if (field > uint32_t(INT32_MAX))
        throw Damaged("the size field is outside 0..2147483647");
    const std::span<const unsigned char> compressed = source.subspan(4);
    // avail_in is a zlib uInt, so a longer stream cannot be handed to zlib in one call.
    if (compressed.size() > UINT_MAX)
        throw Damaged("the zlib stream is too long");
    // For example, a 10-byte stream may claim at most 10320 bytes; a larger field is rejected
    // before the buffer below is allocated.
    if (field > compressed.size() * kMaxInflateRatio)
        throw Damaged("the size field does not match the zlib stream");

    std::string inflated(field, '\0');
    InflateStream z;
    if (inflateInit(&z.stream) != Z_OK)
        throw Exception("Cannot inflate stored file data: out of memory.");
    z.open = true;
    z.stream.next_in = const_cast<Bytef*>(compressed.data());
    z.stream.avail_in = static_cast<uInt>(compressed.size());
    z.stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
    z.stream.avail_out = static_cast<uInt>(inflated.size());
    // A single call with Z_FINISH and the whole output buffer: the stream must fit exactly into
    // the declared size.
    const int result = inflate(&z.stream, Z_FINISH);
    switch (result) {
    case Z_STREAM_END:
        if (z.stream.avail_out != 0)
            throw Damaged("the zlib stream holds fewer bytes than the size field says");
        if (z.stream.avail_in != 0)
            throw Damaged("other bytes follow the zlib stream");
        break;
    // With Z_FINISH, Z_BUF_ERROR means no progress was possible. No input left means the stream is
    // cut short; input left means the output buffer, sized from the field, is full.
    case Z_BUF_ERROR:
        if (z.stream.avail_in == 0)
            throw Damaged("the zlib stream is cut short");
        throw Damaged("the zlib stream holds more bytes than the size field says");
    case Z_MEM_ERROR:
        throw Exception("Cannot inflate stored file data: out of memory.");
    default:
        throw Damaged(std::string("the zlib stream is corrupt (") +
                      (z.stream.msg ? z.stream.msg : "unknown error") + ")");
    }
    // destination is assigned only on success; every throw leaves it as it was cleared at the
    // start.
    destination = std::move(inflated);
}

std::string GetFileFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SetFileReadOnly(const std::string& path, bool readOnly) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    // Read-only means the owner write bit is clear; stat follows links, so a link's target is the
    // file examined and changed.
    const bool isReadOnly = (info.st_mode & S_IWUSR) == 0;
    if (isReadOnly == readOnly)
        return true;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
    // before chmod.
    const mode_t mode = info.st_mode & 07777;
    ::chmod(path.c_str(), readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR));
    // The result is read back from the file rather than taken from chmod.
    if (::stat(path.c_str(), &info) != 0)
        return false;
    return ((info.st_mode & S_IWUSR) == 0) == readOnly;
}

bool DeleteFileRetry(const std::string& path, bool raiseOnFailure, int attempts, const TStoreFileOps& ops) {
    const std::string name = Trim(path);
    if (name.empty() || !EntryExists(name) || IsFolder(name))
        return true;
    // attempt starts at 1, so an attempts value of 1 or less still makes one try before giving up.
    for (int attempt = 1;; ++attempt) {
        // A link has no permissions of its own: changing them would change its target.
        if (IsRegularFile(name))
            SetFileReadOnly(name, false);
        ProcessPendingMessages();
        ops.DeleteFile(name);
        ProcessPendingMessages();
        // Success is judged by the entry being gone, not by the delete call's result, so an entry
        // removed by someone else also counts.
        if (!EntryExists(name))
            return true;
        if (attempt >= attempts) {
            if (raiseOnFailure)
                throw Exception("文件删除失败!" + name);
            return false;
        }
        ProcessPendingMessages();
        ops.Wait(kRetryDelay);
        ProcessPendingMessages();
    }
}

// PadZeroLeft of an empty text gives eight zeros, the lowest version.
TQvStoreFile::TQvStoreFile() : m_softVer(PadZeroLeft("", kVersionLength)) {}

void TQvStoreFile::ReadFileData(std::span<const unsigned char> stream) {
    // m_data views m_ownedData here; a copy of the object would view the source's vector, and
    // copying is deleted.
    m_ownedData.assign(stream.begin(), stream.end());
    m_data = m_ownedData;
}

void TQvStoreFile::ReferFileData(std::span<const unsigned char> stream) {
    // Drops any owned copy; the caller's bytes must outlive every use of DataStream and Save.
    m_ownedData.clear();
    m_ownedData.shrink_to_fit();
    m_data = stream;
}

void TQvStoreFile::WriteFileData(std::string& stream) const {
    stream.assign(reinterpret_cast<const char*>(m_data.data()), m_data.size());
}

bool TQvStoreFile::NeedsUpdate(const std::string& target) const {
    std::error_code error;
    const os::FolderHandle folder = os::OpenFolder(GetFileFolder(target), error);
    return !folder.Valid() || NeedsUpdate(folder);
}

bool TQvStoreFile::NeedsUpdate(const os::FolderHandle& folder) const {
    try {
        struct stat info {};
        // With no version file at all, an update is needed and the ini is not opened.
        if (fstatat(folder.Fd(), kVersionFileName, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        TFastIniFile ini(folder, kVersionFileName);
        // The section is DataFile, so each stored file in the folder has its own version entry.
        const std::string stored = Trim(ini.ReadString(DataFile(), kVersionKey, ""));
        if (stored.empty())
            return true;
        return VersionBelow(PadZeroLeft(stored, kVersionLength), PadZeroLeft(SoftVer(), kVersionLength));
    } catch (const std::exception&) {
        // A version file that cannot be read records nothing.
        return true;
    }
}

void TQvStoreFile::SaveToFile(const std::string& target) {
    const std::string folderName = GetFileFolder(target);
    if (!folderName.empty() && !EntryExists(folderName)) {
        // A failure shows when the folder is opened.
        std::string ignored;
        os::CreatePrivateFolder(folderName, ignored);
        ProcessPendingMessages();
    }
    std::error_code error;
    const os::FolderHandle folder = os::OpenFolder(folderName, error);
    if (!folder.Valid())
        throw Exception("Cannot create file \"" + target + "\". " + error.message());
    Save(folder, NameOf(target));
}

void TQvStoreFile::SaveToFile(const os::FolderHandle& folder) {
    Save(folder, DataFile());
}

void TQvStoreFile::Save(const os::FolderHandle& folder, const std::string& name) {
    // target is used only in error messages; the write itself goes through folder and name.
    const std::string target = folder.Path() + name;

    // Everything is inflated and checked before the old file is touched.
    std::string contents;
    // An empty value skips inflation, and an empty file is written.
    if (!m_data.empty()) {
        try {
            DecompressFileData(m_data, contents);
        } catch (const Exception& e) {
            throw Exception(e.Message() + "\r\n" + target);
        }
    }

    std::error_code error;
    if (!FileOps.WriteFile(folder, name, contents, error))
        throw Exception("Cannot create file \"" + target + "\". " + error.message());
    // Frees the inflated bytes before the ini work.
    contents.clear();
    contents.shrink_to_fit();

    // The version is recorded only after the write has succeeded; a failed write leaves the old
    // entry, so NeedsUpdate still asks for the file.
    TFastIniFile ini(folder, kVersionFileName);
    ini.WriteString(DataFile(), kVersionKey, PadZeroLeft(SoftVer(), kVersionLength));
    ini.UpdateFile();
    ProcessPendingMessages();
}

} // namespace store
