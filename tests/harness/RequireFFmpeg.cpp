/*
 * Loads FFmpeg from the folder the build found it in, failing the calling test otherwise.
 */
#include "tests/harness/TestSupport.h"

#include "tests/harness/SystemFFmpeg.h"

#include <gtest/gtest.h>

namespace testsupport {

void RequireFFmpeg() {
    std::string error;
    ASSERT_TRUE(LoadSystemFFmpeg(TUNELAY_FFMPEG_LIBDIR, error)) << error;
}

} // namespace testsupport
