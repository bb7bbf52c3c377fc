#include "platform/os/AtomicFile.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // Maps a counter n to "name<n>" in the test folder; the expected paths show the counter is
    // tried from 0 upward.
    auto candidate = [&](unsigned n) { return (dir / ("name" + std::to_string(n))).string(); };
    WriteFile(dir / "name0", "taken");
    fs::create_directory(dir / "name1");
    fs::create_symlink(dir / "target", dir / "name2"); // a dangling link is taken too, and never followed

    std::string path;
    std::error_code error;
    // name0, name1 and name2 are taken by a file, a folder and a link, so the first free candidate
    // is candidate(3).
    os::FileDescriptor file = os::CreateUniqueFile(candidate, path, error);
    ASSERT_TRUE(file.Valid()) << error.message();
    EXPECT_EQ(path, candidate(3));
    EXPECT_EQ(fs::file_size(path), 0u);
    // 0600: the new file is readable and writable by its owner only.
    EXPECT_EQ(ModeOf(path), 0600u);
    // The dangling link's target still does not exist, so creation never went through the link.
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_EQ(ReadFile(dir / "name0"), "taken");

    // The search starts again at 0 and skips name3, now held by the first file, ending at
    // candidate(4).
    os::FileDescriptor second = os::CreateUniqueFile(candidate, path, error);
    ASSERT_TRUE(second.Valid());
    EXPECT_EQ(path, candidate(4));
}

TEST(CreateUniqueFile, FailsClearlyWhenTheFolderIsMissingOrEveryNameIsTaken) {
    TempDir dir;
    std::string path;
    std::error_code error;
    // A missing parent folder ends the search at once with no_such_file_or_directory rather than
    // trying further names.
    os::FileDescriptor file = os::CreateUniqueFile(
        [&](unsigned n) { return (dir / "missing" / std::to_string(n)).string(); }, path, error);
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    WriteFile(dir / "same", "x");
    // A candidate function that always returns the same taken name must end with file_exists
    // instead of looping, and must leave the existing file's content alone.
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
    // 3 << 20 is 3,145,728 bytes, a replacement far larger than the first content.
    std::string big(3 << 20, 'z');
    ASSERT_TRUE(os::WriteFileAtomic(target.string(), big, error)) << error.message();
    EXPECT_EQ(ReadFile(target), big);
    // The 0644 mode set on the old file carries over to its replacement.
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
        // The limit lasts only for this block, so the checks below read the folder without it.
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
    // A folder at the target path makes the write fail, and nothing inside the folder is touched.
    EXPECT_FALSE(os::WriteFileAtomic((dir / "folder").string(), "data", error));
    EXPECT_TRUE(error);
    EXPECT_EQ(ReadFile(dir / "folder" / "inside"), "keep");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"folder"});

    EXPECT_FALSE(os::WriteFileAtomic((dir / "gone" / "x.ini").string(), "data", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

namespace {

// The id of a process that has ended.
pid_t DeadProcess() {
    // The child exits at once and waitpid reaps it, so the returned id belongs to an ended
    // process.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

// Only the temporaries of the named files, and only those whose writer has surely gone: its process has ended
// and nobody holds the temporary's lock.
TEST(WriteFileAtomic, AbandonedTemporariesOfTheNamedFilesAreRemovedAndNothingElse) {
    TempDir dir;
    const std::string dead = std::to_string(DeadProcess());
    const std::string alive = std::to_string(getpid());
    const std::string lib = ".libavcodec.so.59.tmp-";
    // Two temporaries of named files, with counters 0 and 12, whose writer is the ended process.
    const std::set<std::string> removed = {lib + dead + "-0", ".QvStoreFile.ini.tmp-" + dead + "-12"};
    const std::set<std::string> kept = {
        "libavcodec.so.59", // the file itself
        lib + dead + "-1",  // locked: a writer whose id we cannot see
        lib + alive + "-0", // the writer runs: between its last write and its rename
        lib + dead + "-0x",
        lib + dead, // not a temporary's name
        lib + "-" + dead + "-0",
        lib + dead + "--0",
        ".libavutil.so.57.tmp-" + dead + "-0", // the temporary of a file not named
        "libavcodec.so.59.tmp-" + dead + "-0",
        lib + dead + "-3", // a link: never made by a writer, and not followed
        lib + dead + "-4", // a folder
    };
    for (const std::string& name : removed)
        WriteFile(dir / name, "half a library");
    for (const std::string& name : kept)
        if (name != lib + dead + "-3" && name != lib + dead + "-4")
            WriteFile(dir / name, "keep");
    // Clears the path before the link is made there, since the loop above skipped this name.
    fs::remove(dir / (lib + dead + "-3"));
    WriteFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / (lib + dead + "-3"));
    fs::create_directory(dir / (lib + dead + "-4"));
    // An exclusive non-blocking flock stands in for a live writer, so "-1" must survive even
    // though its id is dead.
    os::FileDescriptor holder(open((dir / (lib + dead + "-1")).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(holder.Get(), LOCK_EX | LOCK_NB), 0);

    os::FileDescriptor folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Files are named plainly, without the leading dot or the ".tmp-" suffix.
    os::RemoveAbandonedTemporariesAt(folder.Get(), {"libavcodec.so.59", "QvStoreFile.ini"});

    std::set<std::string> expected = kept;
    expected.insert("target");
    // The kept names plus the link's target are the only entries left.
    EXPECT_EQ(FolderEntries(dir.path()), expected);
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
}
