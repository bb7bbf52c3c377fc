#pragma once

// The FFmpeg libraries the program carries, and the start-up routine that writes them to the user's private
// library folder and has the encoder load them from there.
//
// The library folder is $XDG_DATA_HOME/qvsoft/ffmpeg/ (by default ~/.local/share/qvsoft/ffmpeg/). Loading
// code from a folder that others can change would let them run code as the user, so the folder is created
// with mode 0700 and refused when it is a symbolic link, belongs to someone else or is writable by group or
// others. The folder is opened once and held: its checks, the writes, the version file and the libraries all
// go through that descriptor, so a parent folder that others may write lets them move the folder's name but
// never change what is checked, written or loaded. Before the libraries are loaded, every deployed file is
// opened once and checked through that descriptor against the size and SHA-256 of the library the program
// carries (a link, a FIFO or any other file that is not a regular one fails at once), written again when it
// differs, whatever the version file records, and then loaded through the same descriptor. The carried SDL
// library is loaded first, only so that libavdevice's dependency on it resolves to the carried file.

#include "platform/os/PrivateFolder.h"
#include "store/MainThread.h"
#include "store/StoredLibraries.h"
#include "store/uQvStoreFile.h"

#include <array>
#include <string>

class TFFEncoder;

namespace store {

// Holds the eight stored files: the seven FFmpeg libraries and SDL, named by their sonames, each filled from
// the data embedded in the program (referred to, not copied). Never shown; not a window.
class Tf_ffmpegdll {
public:
    static constexpr size_t kStoredFileCount = 8;

    // Raises Exception when the program does not carry the eight libraries. ops goes to every component.
    explicit Tf_ffmpegdll(const TStoreFileOps& ops = TStoreFileOps());
    Tf_ffmpegdll(const Tf_ffmpegdll&) = delete;
    Tf_ffmpegdll& operator=(const Tf_ffmpegdll&) = delete;

    // The components in deployment order, QvStoreFile1 to QvStoreFile8: avcodec, avdevice, avfilter,
    // avformat, avutil, SDL, swresample, swscale.
    TQvStoreFile& StoredFile(size_t index);
    // What the build recorded of the library that component index carries.
    const TStoredLibrary& Library(size_t index) const { return *m_libraries[index]; }

    TQvStoreFile QvStoreFile3;
    TQvStoreFile QvStoreFile4;
    TQvStoreFile QvStoreFile5;
    TQvStoreFile QvStoreFile6;
    TQvStoreFile QvStoreFile7;
    TQvStoreFile QvStoreFile8;
    TQvStoreFile QvStoreFile1;
    TQvStoreFile QvStoreFile2;

private:
    std::array<const TStoredLibrary*, kStoredFileCount> m_libraries{};
};

// $XDG_DATA_HOME/qvsoft/ffmpeg/, with its closing "/".
std::string DefaultLibraryFolder();

// Whether LoadFFmpeg has deployed and loaded the libraries in this process. Once set, it stays set.
bool LibrariesDeployed();

// Writes component's file to folder (which ends with "/") when the version file there does not record it.
void DeployStoredFile(const std::string& folder, TQvStoreFile& component);

// Deploys the eight files to folder (empty: the default folder) and loads the FFmpeg libraries from it into
// the encoder. usedFolder receives the folder before anything else happens. Nothing is written or loaded when
// the encoder already has its libraries or an earlier call succeeded. Raises Exception when the folder cannot
// be made or is not private, a file cannot be written, or the libraries do not load ("ffmpeg初始化失败!\r\n"
// followed by the encoder's LastErrorText). ops: the file operations of the stored files.
void LoadFFmpeg(TFFEncoder& encoder, const std::string& folder, std::string& usedFolder,
                const TStoreFileOps& ops = TStoreFileOps());

// LoadFFmpeg, and once more after any failure; a second failure passes out.
void LoadFFmpegRetry(TFFEncoder& encoder, const std::string& folder, std::string& usedFolder,
                     const TStoreFileOps& ops = TStoreFileOps());

// LoadFFmpegRetry into the default folder: what the main window calls at start.
void LoadFFmpegDefault(TFFEncoder& encoder, std::string& usedFolder);

} // namespace store
