#pragma once

// The files mapped into this process, libraries among them, as /proc/self/maps lists them: in address order,
// a file mapped in several pieces once for each piece.

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct MappedFile {
    std::string path; // the file's name as the kernel gives it now, whatever name it was opened by
    dev_t device = 0; // with inode, which file it is
    ino_t inode = 0;
};

// Of this process, or of another one given by its maps file ("/proc/<pid>/maps").
inline std::vector<MappedFile> MappedFileEntries(const std::string& mapsFile = "/proc/self/maps") {
    std::ifstream maps(mapsFile);
    std::vector<MappedFile> files;
    // address perms offset major:minor inode path
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (slash == std::string::npos ||
            std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) != 3)
            continue;
        files.push_back(MappedFile{line.substr(slash), makedev(major, minor), static_cast<ino_t>(inode)});
    }
    return files;
}

inline std::vector<std::string> MappedFiles() {
    std::vector<std::string> paths;
    for (const MappedFile& file : MappedFileEntries())
        paths.push_back(file.path);
    return paths;
}

} // namespace testsupport
