#pragma once

// Loads the system's FFmpeg libraries into a test or fuzz program, as the program loads its own at start.

#include "platform/ffmpeg/FFmpegLoader.h"
#include "tests/harness/RaceDetector.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace testsupport {

// The loader loads each library through an open descriptor, so the race detector would name its module
// "/proc/<pid>/fd/N", and the report filter, which knows the libraries by their file names, could not tell
// them from our code. Loaded by name first (and kept), each library is the one the loader's load then finds
// already there: the dynamic loader knows a file it has loaded, whatever name it is asked for it by, and the
// module keeps its file name in the reports. Outside the race detector's build nothing is loaded by name.
inline bool LoadSystemFFmpeg(const std::filesystem::path& folder, std::string& error) {
#if defined(TUNELAY_RACE_DETECTOR)
    for (const std::string& name : FFmpegLibraryFileNames()) {
        if (!dlopen((folder / name).c_str(), RTLD_NOW | RTLD_GLOBAL)) {
            const char* text = dlerror();
            error = text ? text : "cannot load " + (folder / name).string();
            return false;
        }
    }
#endif
    return LoadFFmpegLibraries(folder, error);
}

} // namespace testsupport
