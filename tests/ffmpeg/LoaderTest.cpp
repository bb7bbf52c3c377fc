#include "platform/ffmpeg/FFmpegApi.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "tests/harness/MappedFiles.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

std::vector<std::string> MappedLibraries(const std::string& prefix) {
    std::vector<std::string> paths;
    for (const std::string& path : testsupport::MappedFiles())
        if (std::filesystem::path(path).filename().string().rfind(prefix, 0) == 0)
            paths.push_back(path);
    return paths;
}

} // namespace

TEST(FFmpegLoader, LibraryNamesFollowTheHeadersInDependencyOrder) {
    const auto names = FFmpegLibraryFileNames();
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
    EXPECT_EQ(names[3], "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(names.back(), "libavdevice.so." + std::to_string(LIBAVDEVICE_VERSION_MAJOR));
}

TEST(FFmpegLoader, AMissingFolderFailsWithTheLibraryNamedAndNothingLoaded) {
    if (FFmpegLibrariesLoaded())
        GTEST_SKIP() << "libraries already loaded in this process";
    std::string error;
    EXPECT_FALSE(LoadFFmpegLibraries("/nonexistent/tunelay", error));
    EXPECT_NE(error.find("Load library /nonexistent/tunelay/libavutil.so."), std::string::npos) << error;
    EXPECT_FALSE(FFmpegLibrariesLoaded());
    EXPECT_TRUE(MappedLibraries("libavutil").empty());
}

TEST(FFmpegLoader, AFifoInPlaceOfALibraryFailsAtOnce) {
    if (FFmpegLibrariesLoaded())
        GTEST_SKIP() << "libraries already loaded in this process";
    testsupport::TempDir dir;
    const auto fifo = dir / FFmpegLibraryFileNames().front();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // opened to be read, it would wait for a writer forever
    std::string error;
    EXPECT_FALSE(LoadFFmpegLibraries(dir.path(), error));
    EXPECT_EQ(error, "Load library " + fifo.string() + " error: not a regular file");
    EXPECT_FALSE(FFmpegLibrariesLoaded());
}

TEST(FFmpegLoader, LoadsFromTheFolderAndBindsTheTable) {
    testsupport::RequireFFmpeg();
    EXPECT_TRUE(FFmpegLibrariesLoaded());
    EXPECT_EQ(ff().avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_NE(ff().avcodec_find_encoder_by_name("libmp3lame"), nullptr);
    for (const auto& path : MappedLibraries("libav"))
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(TUNELAY_FFMPEG_LIBDIR))
            << path;
    EXPECT_EQ(FFmpegErrorText(AVERROR_EOF), "End of file");
}
