#pragma once

// The files mapped into this process, libraries among them, as /proc/self/maps lists them: in address order,
// a file mapped in several pieces once for each piece.

#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> MappedFiles() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos)
            paths.push_back(line.substr(slash));
    }
    return paths;
}

} // namespace testsupport
