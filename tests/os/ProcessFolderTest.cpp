/*
 * Checks the folder each process makes for itself inside a held private folder: named after the
 * process id, mode 0700, and locked while the ProcessFolder holds it. A leftover of that name
 * whose owner is gone is emptied and reused, while one locked by a running process, or a
 * non-folder at a candidate name, is stepped around with "-1", "-2" suffixes. RemoveLeftovers
 * clears every unlocked entry of the parent without following links. A running process is played
 * by ForkedHolder taking flock on the folder.
 */
#include "platform/os/ProcessFolder.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::FolderEntries;
using testsupport::ForkedHolder;
using testsupport::LockedForOthers;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Opens an existing private folder as the FolderHandle that Create and RemoveLeftovers work in,
// failing the test if it cannot.
os::FolderHandle Held(const fs::path& folder) {
    os::FolderHandle held;
    std::string reason;
    EXPECT_TRUE(os::OpenPrivateFolder(folder.string(), held, reason)) << reason;
    return held;
}

// The body of another process that holds a lock on the folder until it is released.
auto HoldingLockOn(const fs::path& folder) {
    return [folder](const std::function<void(bool)>& holding) {
        // flock with LOCK_NB fails at once while the folder is locked by someone else, so holding
        // is told true only if the lock was really taken.
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        holding(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0);
    };
}

} // namespace

TEST(ProcessFolder, IsNamedAfterTheProcessPrivateAndLockedWhileHeld) {
    TempDir dir;
    const std::string pid = std::to_string(getpid());
    os::ProcessFolder folder;
    std::string reason;
    ASSERT_TRUE(folder.Create(Held(dir.path()), reason)) << reason;
    EXPECT_EQ(folder.Path(), (dir / pid).string() + "/");
    EXPECT_EQ(ModeOf(dir / pid), 0700u);
    EXPECT_TRUE(folder.InPlace());
    // Another process cannot lock the folder while it is held.
    EXPECT_TRUE(LockedForOthers(dir / pid));

    folder.Release();
    EXPECT_FALSE(LockedForOthers(dir / pid)) << "let go: it counts as left behind";
    // After Release the folder no longer counts as in place.
    EXPECT_FALSE(folder.InPlace());
}

TEST(ProcessFolder, TakesOverWhatADeadNamesakeLeftAndStepsAroundARunningOne) {
    TempDir dir;
    const std::string pid = std::to_string(getpid());
    // A killed process that had our id left its folder, with a track in it.
    fs::create_directories(dir / pid / "sub");
    WriteFile(dir / pid / "qvsoft_temp_AddMusicToVideo.mp3", "half a track");
    // The leftover has group permissions, which Create must take back to 0700.
    fs::permissions(dir / pid, fs::perms::owner_all | fs::perms::group_all);
    os::ProcessFolder folder;
    std::string reason;
    ASSERT_TRUE(folder.Create(Held(dir.path()), reason)) << reason;
    EXPECT_EQ(folder.Path(), (dir / pid).string() + "/");
    // Everything in the leftover, including the nested folder, is removed before reuse.
    EXPECT_TRUE(FolderEntries(dir / pid).empty());
    EXPECT_EQ(ModeOf(dir / pid), 0700u);
    folder.Release();

    // A running process holds the folder of our name (ours in another process namespace), and a file
    // stands at the next name: both are left as they are.
    WriteFile(dir / pid / "theirs", "in use");
    WriteFile(dir / (pid + "-1"), "a file");
    // The lock on the pid folder makes it count as a running process's folder.
    ForkedHolder other(HoldingLockOn(dir / pid));
    ASSERT_TRUE(other.Acquired());
    ASSERT_TRUE(folder.Create(Held(dir.path()), reason)) << reason;
    // pid-1 is a file, so the next free name, pid-2, is chosen.
    EXPECT_EQ(folder.Path(), (dir / (pid + "-2")).string() + "/");
    EXPECT_EQ(ReadFile(dir / pid / "theirs"), "in use");
    EXPECT_EQ(ReadFile(dir / (pid + "-1")), "a file");
}

TEST(ProcessFolder, LeftoversGoAndTheFoldersOfRunningProcessesStay) {
    TempDir outside;
    WriteFile(outside / "precious", "keep");
    TempDir dir;
    // 1001 is unlocked, with nested contents and a link out of the folder.
    fs::create_directories(dir / "1001" / "nested" / "deeper");
    WriteFile(dir / "1001" / "nested" / "deeper" / "track.mp3", "x");
    fs::create_symlink(outside.path(), dir / "1001" / "link-to-outside");
    fs::create_directories(dir / "1002");
    WriteFile(dir / "1002" / "qvsoft_temp_IsMediaFile.swf", "in use");
    // A loose file at the top level is a leftover too.
    WriteFile(dir / "qvsoft_temp_AddMusicToVideo_1003_0.mp3", "loose");
    // 1004 is a link to a folder outside; only the link may go.
    fs::create_symlink(outside.path(), dir / "1004");

    ForkedHolder running(HoldingLockOn(dir / "1002"));
    ASSERT_TRUE(running.Acquired());
    os::RemoveLeftovers(Held(dir.path()));

    // Only the locked 1002 remains.
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"1002"});
    EXPECT_EQ(ReadFile(dir / "1002" / "qvsoft_temp_IsMediaFile.swf"), "in use");
    EXPECT_EQ(ReadFile(outside / "precious"), "keep") << "a link was followed";
}
