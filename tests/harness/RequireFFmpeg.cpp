#include "tests/harness/TestSupport.h"

#include "platform/ffmpeg/FFmpegLoader.h"

#include <gtest/gtest.h>

namespace testsupport {

void RequireFFmpeg() {
    std::string error;
    ASSERT_TRUE(LoadFFmpegLibraries(TUNELAY_FFMPEG_LIBDIR, error)) << error;
}

} // namespace testsupport
