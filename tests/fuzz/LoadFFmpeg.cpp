// For the targets that reach FFmpeg: the libraries are loaded once before the first input, as the program
// loads them at start, and as the tests load them.

#include "tests/harness/SystemFFmpeg.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string error;
    if (!testsupport::LoadSystemFFmpeg(TUNELAY_FFMPEG_LIBDIR, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    return 0;
}
