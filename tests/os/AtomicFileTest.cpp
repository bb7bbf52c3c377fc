#include "platform/os/AtomicFile.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::FileSizeLimit;
using testsupport::FolderEntries;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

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
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"state.ini"});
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
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"state.ini"});
}

TEST(WriteFileAtomic, RefusesToReplaceAFolderOrWriteIntoAMissingOne) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "folder" / "inside", "keep");
    std::error_code error;
    EXPECT_FALSE(os::WriteFileAtomic((dir / "folder").string(), "data", error));
    EXPECT_TRUE(error);
    EXPECT_EQ(ReadFile(dir / "folder" / "inside"), "keep");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"folder"});

    EXPECT_FALSE(os::WriteFileAtomic((dir / "gone" / "x.ini").string(), "data", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}
