#include "platform/ffmpeg/FFmpegApi.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/os/AtomicFile.h"
#include "tests/harness/ChildProcess.h"
#include "tests/harness/MappedFiles.h"
#include "tests/harness/TestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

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

// A debugger attached to the running program (gdb -p), a crash backtrace or a symbolizer reads each library
// through the name in the program's list of loaded libraries, from a process of its own: there the name must
// still be the library file, not one of that other process's descriptors.
TEST(FFmpegLoader, EachLibraryIsListedUnderANameThatAnotherProcessResolvesToIt) {
    testsupport::RequireFFmpeg();
    struct Library {
        const char* file;
        void* function;
    };
    const Library libraries[] = {
        {"libavutil.so.", reinterpret_cast<void*>(ff().avutil_version)},
        {"libavcodec.so.", reinterpret_cast<void*>(ff().avcodec_version)},
        {"libavformat.so.", reinterpret_cast<void*>(ff().avformat_version)},
    };
    for (const Library& library : libraries) {
        SCOPED_TRACE(library.file);
        Dl_info info{};
        link_map* entry = nullptr;
        ASSERT_NE(dladdr1(library.function, &info, reinterpret_cast<void**>(&entry), RTLD_DL_LINKMAP), 0);
        ASSERT_NE(entry, nullptr);
        const std::string listed = entry->l_name;
        const std::string pidPrefix = "/proc/" + std::to_string(getpid()) + "/fd/";
        // The race detector's build loads the libraries by their file names first; the loader finds them
        // there.
        if (listed.rfind("/proc/", 0) == 0) {
            EXPECT_EQ(listed.rfind(pidPrefix, 0), 0u) << listed << " names no process or another one";
        }

        std::string expected;
        for (const std::string& name : FFmpegLibraryFileNames())
            if (name.rfind(library.file, 0) == 0)
                expected = (std::filesystem::path(TUNELAY_FFMPEG_LIBDIR) / name).string();
        const auto elsewhere = testsupport::RunCommand("stat", {"-L", "-c", "%d:%i", listed});
        const auto real = testsupport::RunCommand("stat", {"-L", "-c", "%d:%i", expected});
        ASSERT_EQ(real.exitCode, 0) << real.output;
        EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.output;
        EXPECT_EQ(elsewhere.output, real.output)
            << listed << " seen from another process is not " << expected;
    }
}

// The loader checks the bytes of a library through its descriptor and loads it by a name of that descriptor:
// the name must lead to that very file. In a process namespace that kept the outer /proc, our process id
// there is another process, which may hold another file at the same number.
TEST(FFmpegLoader, TheNameALibraryIsLoadedUnderLeadsToTheFileItsDescriptorHolds) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "checked.so", "the checked library");
    testsupport::WriteFile(dir / "other.so", "someone else's file");
    const os::FileDescriptor opened(open((dir / "checked.so").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(opened.Valid());
    // A number that a shell can give its own file too.
    const os::FileDescriptor checked(fcntl(opened.Get(), F_DUPFD_CLOEXEC, 200));
    ASSERT_TRUE(checked.Valid());
    const std::string number = std::to_string(checked.Get());

    // Our own process: the name other processes resolve to the library too.
    EXPECT_EQ(LibraryLoadName(checked.Get(), getpid()),
              "/proc/" + std::to_string(getpid()) + "/fd/" + number);

    // Another process at our id, holding another file, or even the same one (which it may close and replace
    // at any moment), at the same number; no process at all at our id.
    const auto holding = [&](const std::string& file, testsupport::ChildProcess& child) {
        ASSERT_TRUE(child.Start("bash", {"-c", "exec " + number + "<'" + (dir / file).string() +
                                                   "' && echo ready && exec sleep 60"}))
            << child.Error();
        ASSERT_TRUE(child.WaitForOutput("ready", 30000)) << child.Output();
    };
    testsupport::ChildProcess other;
    holding("other.so", other);
    testsupport::ChildProcess same;
    holding("checked.so", same);
    const std::string self = "/proc/self/fd/" + number;
    EXPECT_EQ(LibraryLoadName(checked.Get(), other.Pid()), self);
    EXPECT_EQ(LibraryLoadName(checked.Get(), same.Pid()), self);
    EXPECT_EQ(LibraryLoadName(checked.Get(), INT_MAX), self);

    // A descriptor that is not open has no name.
    EXPECT_EQ(LibraryLoadName(checked.Get() + 1000, getpid()), "");
}
