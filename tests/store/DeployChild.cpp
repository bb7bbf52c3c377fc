// store_deploy_child: deploys and loads the libraries in a process of its own (loading is process-wide) and
// reports what happened, one "key=value" line each, for DeployTest.cpp.
//
//   store_deploy_child deploy [--fail-writes=N,M,...] [--swap-after-check=files|folder]
//                             [--pause-in-write-beyond=BYTES]
//                                                       LoadFFmpegRetry into the default folder; the listed
//                                                       file writes (counted from 1) fail as a full disk
//                                                       would; between the check of the deployed libraries
//                                                       and their load, each library (files) or the whole
//                                                       folder (folder) is replaced by one holding garbage;
//                                                       the first write of a file beyond BYTES stops the
//                                                       helper for good ("paused"), to be killed there
//   store_deploy_child preloaded <folder>               the encoder loads from <folder> first, then
//                                                       LoadFFmpegDefault
//   store_deploy_child measure                          LoadFFmpegDefault, timed, with the bytes it wrote
//
// Output: used=<folder>, write=<file name> for each file written, failed=<file name> for each injected
// failure, checked=<file name> <device>:<inode> for each library as it was checked, error=<message> (line
// breaks as \r\n), loaded=0|1, deployed=0|1, map=<path> and mapped=<device>:<inode> <path> for each mapped
// libav*/libsw*/libSDL2 file, second_writes=<n> for a second call after a success.

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "store/FFMpegDll.h"
#include "tests/harness/MappedFiles.h"
#include "tests/harness/PauseInWrite.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    return line;
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string FileId(dev_t device, ino_t inode) {
    return std::to_string(device) + ":" + std::to_string(inode);
}

void PrintMappedLibraries() {
    std::set<std::string> printed;
    std::set<std::string> printedIds;
    for (const testsupport::MappedFile& file : testsupport::MappedFileEntries()) {
        const std::string name = NameOf(file.path);
        const bool ours =
            name.rfind("libav", 0) == 0 || name.rfind("libsw", 0) == 0 || name.rfind("libSDL2", 0) == 0;
        if (ours && printed.insert(file.path).second)
            std::cout << "map=" << file.path << "\n";
        if (ours && printedIds.insert(FileId(file.device, file.inode)).second)
            std::cout << "mapped=" << FileId(file.device, file.inode) << " " << file.path << "\n";
    }
}

void WriteGarbage(const std::string& path) {
    std::ofstream(path, std::ios::binary) << "not a library\n";
}

// Reports what was checked, then replaces it the way someone who may write the folder's parent could.
void SwapAfterCheck(const std::string& how, const os::FolderHandle& folder) {
    for (const auto& library : StoredLibraries()) {
        struct stat info {};
        fstatat(folder.Fd(), library.FileName, &info, AT_SYMLINK_NOFOLLOW);
        std::cout << "checked=" << library.FileName << " " << FileId(info.st_dev, info.st_ino) << "\n";
    }
    const std::string path = folder.Path().substr(0, folder.Path().size() - 1);
    if (how == "folder") {
        std::rename(path.c_str(), (path + ".moved").c_str());
        mkdir(path.c_str(), 0700);
    }
    for (const auto& library : StoredLibraries()) {
        const std::string target = path + "/" + library.FileName;
        WriteGarbage(target + ".swap");
        std::rename((target + ".swap").c_str(), target.c_str());
    }
}

std::string Option(int argc, char** argv, const std::string& prefix) {
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(prefix, 0) == 0)
            return argument.substr(prefix.size());
    }
    return {};
}

// Counts file writes and makes the listed ones fail with "No space left on device"; swaps the folder's
// contents after the check when asked to.
store::TStoreFileOps DeployOps(const std::set<int>& failing, const std::string& swap) {
    store::TStoreFileOps ops;
    auto count = std::make_shared<int>(0);
    ops.WriteFile = [count, failing, write = ops.WriteFile](const os::FolderHandle& folder,
                                                            const std::string& name, std::string_view bytes,
                                                            std::error_code& error) {
        if (failing.count(++*count)) {
            std::cout << "failed=" << name << "\n";
            error = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        const bool written = write(folder, name, bytes, error);
        if (written)
            std::cout << "write=" << name << "\n";
        return written;
    };
    if (!swap.empty())
        ops.Checked = [swap](const os::FolderHandle& folder) { SwapAfterCheck(swap, folder); };
    return ops;
}

std::set<int> FailingWrites(int argc, char** argv) {
    std::set<int> failing;
    std::istringstream list(Option(argc, argv, "--fail-writes="));
    for (std::string item; std::getline(list, item, ',');)
        failing.insert(std::stoi(item));
    return failing;
}

// Bytes this process has written through write() and its kin so far.
long long BytesWritten() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("wchar:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

int Run(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    TFFEncoder encoder;
    std::string used;
    int status = 0;
    try {
        if (mode == "deploy") {
            const std::string pauseBeyond = Option(argc, argv, "--pause-in-write-beyond=");
            if (!pauseBeyond.empty())
                testsupport::PauseInWritesBeyond(std::stoull(pauseBeyond));
            store::LoadFFmpegRetry(
                encoder, "", used,
                DeployOps(FailingWrites(argc, argv), Option(argc, argv, "--swap-after-check=")));
            int secondWrites = 0;
            store::TStoreFileOps counting;
            counting.WriteFile = [&secondWrites](const os::FolderHandle&, const std::string&,
                                                 std::string_view, std::error_code&) {
                ++secondWrites;
                return false;
            };
            std::string usedAgain;
            store::LoadFFmpegRetry(encoder, "", usedAgain, counting);
            std::cout << "second_writes=" << secondWrites << "\n";
        } else if (mode == "preloaded" && argc > 2) {
            if (!encoder.LoadLibraries(argv[2]))
                std::cout << "preload_error=" << encoder.LastErrorText() << "\n";
            store::LoadFFmpegDefault(encoder, used);
        } else if (mode == "measure") {
            const long long before = BytesWritten();
            const auto start = std::chrono::steady_clock::now();
            store::LoadFFmpegDefault(encoder, used);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const long long written = BytesWritten() - before;
            std::cout << "ms=" << std::chrono::duration<double, std::milli>(elapsed).count() << "\n"
                      << "bytes_written=" << written << "\n";
        } else {
            std::cerr
                << "usage: store_deploy_child deploy [--fail-writes=N,...] | preloaded <folder> | measure\n";
            return 2;
        }
    } catch (const Exception& e) {
        std::cout << "error=" << OneLine(e.Message()) << "\n";
        status = 1;
    }
    std::cout << "used=" << used << "\n"
              << "loaded=" << encoder.LibrariesLoaded() << "\n"
              << "deployed=" << store::LibrariesDeployed() << "\n";
    PrintMappedLibraries();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return Run(argc, argv);
}
