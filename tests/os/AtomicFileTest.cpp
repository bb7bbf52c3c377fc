#include "platform/os/AtomicFile.h"
#include "tests/harness/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The names in a folder, so a test can see that no temporary was left behind.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lowers the file-size limit for the life of the object, so that writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

TEST(CreateUniqueFile, TakesTheFirstFreeNameAndCreatesItPrivately) {
    TempDir dir;
    auto candidate = [&](unsigned n) { return (dir / ("name" + std::to_string(n))).string(); };
    WriteFile(dir / "name0", "taken");
    fs::create_directory(dir / "name1");
    fs::create_symlink(dir / "target", dir / "name2"); // a dangling link is taken too, and never followed

    std::string path;
    std::error_code error;
    os::FileDescriptor file = os::CreateUniqueFile(candidate, path, error);
    ASSERT_TRUE(file.Valid()) << error.message();
    EXPECT_EQ(path, candidate(3));
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_EQ(ReadFile(dir / "name0"), "taken");

    os::FileDescriptor second = os::CreateUniqueFile(candidate, path, error);
    ASSERT_TRUE(second.Valid());
    EXPECT_EQ(path, candidate(4));
}

TEST(CreateUniqueFile, FailsClearlyWhenTheFolderIsMissingOrEveryNameIsTaken) {
    TempDir dir;
    std::string path;
    std::error_code error;
    os::FileDescriptor file = os::CreateUniqueFile(
        [&](unsigned n) { return (dir / "missing" / std::to_string(n)).string(); }, path, error);
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    WriteFile(dir / "same", "x");
    file = os::CreateUniqueFile([&](unsigned) { return (dir / "same").string(); }, path, error);
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(ReadFile(dir / "same"), "x");
}

TEST(WriteFileAtomic, WritesNewAndReplacesKeepingPermissions) {
    TempDir dir;
    fs::path target = dir / "state.ini";
    std::error_code error;
    ASSERT_TRUE(os::WriteFileAtomic(target.string(), "first", error)) << error.message();
    EXPECT_EQ(ReadFile(target), "first");

    chmod(target.c_str(), 0644);
    std::string big(3 << 20, 'z');
    ASSERT_TRUE(os::WriteFileAtomic(target.string(), big, error)) << error.message();
    EXPECT_EQ(ReadFile(target), big);
    EXPECT_EQ(ModeOf(target), 0644u);
    ASSERT_TRUE(os::WriteFileAtomic(target.string(), "", error));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"state.ini"});
}

TEST(WriteFileAtomic, AFailedWriteKeepsTheOldFileWholeAndLeavesNoTemporary) {
    TempDir dir;
    fs::path target = dir / "state.ini";
    WriteFile(target, "old contents");
    std::error_code error;
    {
        FileSizeLimit limit(1000); // the disk "fills up" after 1000 bytes
        EXPECT_FALSE(os::WriteFileAtomic(target.string(), std::string(5000, 'n'), error));
    }
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_EQ(ReadFile(target), "old contents");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"state.ini"});
}

TEST(WriteFileAtomic, RefusesToReplaceAFolderOrWriteIntoAMissingOne) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "folder" / "inside", "keep");
    std::error_code error;
    EXPECT_FALSE(os::WriteFileAtomic((dir / "folder").string(), "data", error));
    EXPECT_TRUE(error);
    EXPECT_EQ(ReadFile(dir / "folder" / "inside"), "keep");
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"folder"});

    EXPECT_FALSE(os::WriteFileAtomic((dir / "gone" / "x.ini").string(), "data", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}
