#include "store/FFMpegDll.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/os/Folders.h"
#include "platform/os/PrivateFolder.h"
#include "store/Sha256.h"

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

// Creates the library folder when it is missing and refuses one that others could change.
void PreparePrivateFolder(const std::string& folder) {
    const bool existed = EntryExists(folder);
    std::string reason;
    if (os::CreatePrivateFolder(folder, reason))
        return;
    if (existed)
        throw Exception("ffmpeg库文件夹不安全!\r\n" + folder + "\r\n" + reason);
    throw Exception("文件夹创建失败!\r\n" + folder + "\r\n" + reason);
}

bool MatchesLibrary(const std::string& path, const TStoredLibrary& library) {
    const auto digest = DigestRegularFile(path);
    return digest && digest->size == library.Size && digest->sha256 == library.Sha256;
}

// The body of LoadFFmpeg from the moment the form exists; the form is freed on every way out.
void DeployAndLoad(TFFEncoder& encoder, const std::string& folder, const TStoreFileOps& ops) {
    Tf_ffmpegdll form(ops);
    PreparePrivateFolder(folder);
    ProcessPendingMessages();
    for (size_t i = 0; i < Tf_ffmpegdll::kStoredFileCount; ++i) {
        TQvStoreFile& file = form.StoredFile(i);
        DeployStoredFile(folder, file);
        // The version file only says what was written once; what is loaded must be what the program carries.
        const std::string target = folder + file.DataFile();
        if (MatchesLibrary(target, form.Library(i)))
            continue;
        file.SaveToFile(target);
        if (!MatchesLibrary(target, form.Library(i)))
            throw Exception("Cannot write file \"" + target + "\". It does not read back as written.");
    }
    if (!encoder.LibrariesLoaded() && !encoder.LoadLibraries(folder))
        throw Exception("ffmpeg初始化失败!\r\n" + encoder.LastErrorText());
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
