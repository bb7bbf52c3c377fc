#include "store/FFMpegDll.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/Folders.h"
#include "platform/os/PrivateFolder.h"
#include "store/Sha256.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace store {

namespace {

// Set by the first LoadFFmpeg that deploys and loads; never cleared.
bool g_librariesDeployed = false;

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool EntryExists(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back(); // so that a link itself is looked at, not its target
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Creates the library folder when it is missing and holds it open; refuses one that others could change.
os::FolderHandle OpenLibraryFolder(const std::string& path) {
    const bool existed = EntryExists(path);
    os::FolderHandle folder;
    std::string reason;
    if (os::CreatePrivateFolder(path, folder, reason))
        return folder;
    if (existed)
        throw Exception("ffmpeg库文件夹不安全!\r\n" + path + "\r\n" + reason);
    throw Exception("文件夹创建失败!\r\n" + path + "\r\n" + reason);
}

// Opens the deployed library once, without following a link and without waiting on a FIFO or a device, and
// keeps it open only when it is a regular file with the size and digest of the library the program carries.
// That descriptor is what gets loaded.
os::FileDescriptor OpenMatching(const os::FolderHandle& folder, const TStoredLibrary& library) {
    os::FileDescriptor file(
        openat(folder.Fd(), library.FileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.Valid() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) != library.Size)
        return {};
    const auto digest = DigestRegularFile(file.Get());
    if (!digest || digest->size != library.Size || digest->sha256 != library.Sha256)
        return {};
    return file;
}

// Removes the temporaries that a deployment killed in the middle of a write left (up to a whole library's
// size each): only the temporary names of the files we write there, and only those whose writer is gone.
void RemoveAbandonedWrites(const os::FolderHandle& folder) {
    std::vector<std::string> names{kVersionFileName};
    for (const TStoredLibrary& library : StoredLibraries())
        names.emplace_back(library.FileName);
    os::RemoveAbandonedTemporariesAt(folder.Fd(), names);
}

// The body of LoadFFmpeg from the moment the form exists; the form is freed on every way out.
void DeployAndLoad(TFFEncoder& encoder, const std::string& path, const TStoreFileOps& ops) {
    Tf_ffmpegdll form(ops);
    const os::FolderHandle folder = OpenLibraryFolder(path);
    RemoveAbandonedWrites(folder);
    ProcessPendingMessages();
    std::vector<os::FileDescriptor> opened;
    std::vector<TLibraryFile> files;
    for (size_t i = 0; i < Tf_ffmpegdll::kStoredFileCount; ++i) {
        TQvStoreFile& file = form.StoredFile(i);
        if (file.NeedsUpdate(folder))
            file.SaveToFile(folder);
        // The version file only says what was written once; what is loaded must be what the program carries.
        os::FileDescriptor library = OpenMatching(folder, form.Library(i));
        if (!library.Valid()) {
            file.SaveToFile(folder);
            library = OpenMatching(folder, form.Library(i));
        }
        const std::string target = folder.Path() + file.DataFile();
        if (!library.Valid())
            throw Exception("Cannot write file \"" + target + "\". It does not read back as written.");
        files.push_back(TLibraryFile{file.DataFile(), library.Get(), target});
        opened.push_back(std::move(library));
    }
    if (ops.Checked)
        ops.Checked(folder);
    std::string errorText;
    if (!encoder.LibrariesLoaded() && !LoadFFmpegLibraries(files, errorText))
        throw Exception("ffmpeg初始化失败!\r\n" + errorText);
}

} // namespace

Tf_ffmpegdll::Tf_ffmpegdll(const TStoreFileOps& ops) {
    const std::span<const TStoredLibrary> libraries = StoredLibraries();
    if (libraries.size() != kStoredFileCount)
        throw Exception("The program does not carry its " + std::to_string(kStoredFileCount) + " libraries.");
    for (size_t i = 0; i < kStoredFileCount; ++i) {
        TQvStoreFile& file = StoredFile(i);
        file.StoreDataFile(libraries[i].FileName);
        file.ReferFileData(libraries[i].Packed());
        file.FileOps = ops;
        m_libraries[i] = &libraries[i];
    }
}

TQvStoreFile& Tf_ffmpegdll::StoredFile(size_t index) {
    TQvStoreFile* const files[kStoredFileCount] = {&QvStoreFile1, &QvStoreFile2, &QvStoreFile3,
                                                   &QvStoreFile4, &QvStoreFile5, &QvStoreFile6,
                                                   &QvStoreFile7, &QvStoreFile8};
    return *files[index];
}

std::string DefaultLibraryFolder() {
    return os::PrivateDataFolder() + "ffmpeg/";
}

bool LibrariesDeployed() {
    return g_librariesDeployed;
}

void DeployStoredFile(const std::string& folder, TQvStoreFile& component) {
    const std::string target = WithSlash(folder) + component.DataFile();
    if (component.NeedsUpdate(target))
        component.SaveToFile(target);
}

void LoadFFmpeg(TFFEncoder& encoder, const std::string& folder, std::string& usedFolder,
                const TStoreFileOps& ops) {
    ProcessPendingMessages();
    usedFolder = folder.empty() ? DefaultLibraryFolder() : folder;
    if (encoder.LibrariesLoaded() || g_librariesDeployed)
        return;
    try {
        DeployAndLoad(encoder, WithSlash(usedFolder), ops);
    } catch (...) {
        ProcessPendingMessages();
        throw;
    }
    g_librariesDeployed = true;
    ProcessPendingMessages();
}

void LoadFFmpegRetry(TFFEncoder& encoder, const std::string& folder, std::string& usedFolder,
                     const TStoreFileOps& ops) {
    try {
        LoadFFmpeg(encoder, folder, usedFolder, ops);
    } catch (const std::exception&) {
        // Whatever the first call wrote and recorded is kept; the second writes only the rest.
        LoadFFmpeg(encoder, folder, usedFolder, ops);
    }
}

void LoadFFmpegDefault(TFFEncoder& encoder, std::string& usedFolder) {
    LoadFFmpegRetry(encoder, "", usedFolder);
}

} // namespace store
