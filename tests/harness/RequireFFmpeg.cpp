#include "tests/harness/TestSupport.h"

#include "platform/ffmpeg/FFmpegLoader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace testsupport {

namespace {

#if defined(__SANITIZE_THREAD__)
// The loader loads each library through an open descriptor, so the race detector would name its module
// "/proc/self/fd/N" and the suppressions, which name libavcodec, could not match. Loaded by name first (and
// kept), each library is the one the loader's load then finds already there: the dynamic loader knows a file
// it has loaded, whatever name it is asked for it by, and the module keeps its own name in the reports.
void LoadByNameForTheRaceDetector() {
    static const bool loaded = [] {
        for (const std::string& name : FFmpegLibraryFileNames())
            if (!dlopen((std::filesystem::path(TUNELAY_FFMPEG_LIBDIR) / name).c_str(),
                        RTLD_NOW | RTLD_GLOBAL))
                return false;
        return true;
    }();
    ASSERT_TRUE(loaded) << dlerror();
}
#endif

} // namespace

void RequireFFmpeg() {
#if defined(__SANITIZE_THREAD__)
    LoadByNameForTheRaceDetector();
#endif
    std::string error;
    ASSERT_TRUE(LoadFFmpegLibraries(TUNELAY_FFMPEG_LIBDIR, error)) << error;
}

} // namespace testsupport
