#pragma once

// TQvStoreFile: one whole file carried inside the program and written out on demand.
//
// The file travels as its FileData value: the file's length as a 32-bit little-endian integer, then the file
// compressed as one zlib stream. A small version file in the target folder ("QvStoreFile.ini", one section
// per stored file, key "ver") tells whether the folder already holds the file in the version the component
// carries. Writing never puts the old file at risk: the value is inflated and checked completely in memory,
// written to a new temporary file beside the target and renamed over it, and only then is the version
// recorded.

#include "platform/os/PrivateFolder.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace store {

// The file-system operations the stored-file routines rely on. The defaults act on the disk; a caller may
// replace one to make the file system fail on purpose.
struct TStoreFileOps {
    // Replaces the file name inside folder with bytes, whole or not at all.
    std::function<bool(const os::FolderHandle& folder, const std::string& name, std::string_view bytes,
                       std::error_code& error)>
        WriteFile;
    // Removes one directory entry (never a folder); whether that worked.
    std::function<bool(const std::string& path)> DeleteFile;
    // Waits between two deletion attempts.
    std::function<void(std::chrono::milliseconds)> Wait;
    // Runs after the deployed libraries were checked and before they are loaded; does nothing by default.
    // What is loaded is what was checked, whatever happens to the folder in between.
    std::function<void(const os::FolderHandle& folder)> Checked;

    TStoreFileOps();
};

// The version file in the folder of the stored files.
inline constexpr char kVersionFileName[] = "QvStoreFile.ini";

// The text trimmed (codes 0..32 removed at both ends), cut to its first n characters and filled with "0" on
// the left to n characters: PadZeroLeft("7 ", 8) is "00000007".
std::string PadZeroLeft(const std::string& text, int n);

// Inflates a FileData value into destination, which then holds exactly the stored file. A value that is
// damaged in any way (too short for its size field, a size outside 0..2147483647, a zlib stream that is
// corrupt, cut short, yields more or fewer bytes than the size field says, or is followed by other bytes)
// raises Exception and leaves destination empty.
void DecompressFileData(std::span<const unsigned char> source, std::string& destination);

// The folder part of a path, up to and including its last "/"; empty when there is none.
std::string GetFileFolder(const std::string& path);

// "Read-only" is the owner's write permission. False when the file does not exist; otherwise sets or clears
// it as wanted and returns whether the file is now as wanted.
bool SetFileReadOnly(const std::string& path, bool readOnly);

// Deletes a file (a symbolic link itself, never its target), trying up to attempts times, 100 ms apart.
// True when the trimmed path is empty, names nothing or a folder, or the file is gone; otherwise raises
// "文件删除失败!" + the trimmed path when raiseOnFailure is set, else returns false.
bool DeleteFileRetry(const std::string& path, bool raiseOnFailure, int attempts,
                     const TStoreFileOps& ops = TStoreFileOps());

class TQvStoreFile {
public:
    TQvStoreFile();
    TQvStoreFile(const TQvStoreFile&) = delete;
    TQvStoreFile& operator=(const TQvStoreFile&) = delete;

    // The file's name without folder; also the section of its entry in the version file. DataFile and
    // FileName are one text: writing either sets both.
    const std::string& DataFile() const { return m_fileName; }
    void StoreDataFile(const std::string& name) { m_fileName = name; }
    const std::string& FileName() const { return m_fileName; }
    void SetFileName(const std::string& name) { m_fileName = name; }

    // The version of the stored file; "00000000" until set.
    const std::string& SoftVer() const { return m_softVer; }
    void SetSoftVer(const std::string& version) { m_softVer = version; }

    // The FileData value exactly as stored.
    std::span<const unsigned char> DataStream() const { return m_data; }
    // Makes the value a copy of stream.
    void ReadFileData(std::span<const unsigned char> stream);
    // Makes the value refer to bytes that outlive the component, such as data embedded in the program,
    // without copying them.
    void ReferFileData(std::span<const unsigned char> stream);
    // Copies the value into stream.
    void WriteFileData(std::string& stream) const;

    // Whether the file must be written to target: the version file beside target records no version for
    // DataFile, a lower one, or cannot be read. The target file itself is not examined.
    bool NeedsUpdate(const std::string& target) const;
    // The same for the target DataFile inside a folder held open.
    bool NeedsUpdate(const os::FolderHandle& folder) const;

    // Writes the file to target (creating missing folders, mode 0700) and records SoftVer in the version
    // file. Raises Exception when the value is damaged, the file cannot be written or the version cannot be
    // recorded; the old target stays whole unless the new one was written completely.
    void SaveToFile(const std::string& target);
    // The same for the target DataFile inside a folder held open: everything happens in that folder.
    void SaveToFile(const os::FolderHandle& folder);

    TStoreFileOps FileOps;

private:
    void Save(const os::FolderHandle& folder, const std::string& name);

    std::vector<unsigned char> m_ownedData; // the value when it is a copy
    std::span<const unsigned char> m_data;
    std::string m_fileName;
    std::string m_softVer;
};

} // namespace store
