/*
 * Finds the running executable through /proc/self/exe and splits its path into a folder and a
 * title.
 */
#include "platform/os/ExePath.h"

#include <climits>
#include <vector>

#include <unistd.h>

namespace os {

std::string ExePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        // readlink adds no terminator, and a result that fills the buffer may be cut off, so only
        // a shorter one is taken.
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2); // cut off: try again with room to spare
    }
}

std::string ExeDir() {
    std::string path = ExePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "./";
    // "/opt/x/prog" gives "/opt/x/".
    return path.substr(0, slash + 1);
}

std::string ExeTitle() {
    std::string path = ExePath();
    std::string name = path.substr(path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace os
