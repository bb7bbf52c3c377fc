/*
 * Checks ReplacingFile, which writes a new version of a target away from its name and puts it in
 * place only on Commit. Each behaviour runs for both kinds: Unnamed, which adds no entry to the
 * folder while writing, and Hidden, which writes to a dot-named ".part" file beside the target.
 * The tests cover the mode a new or replaced file gets, discarding by call or by destruction,
 * writing through links, a folder moved during the write, and the names CheckTarget and the
 * constructor refuse before anything is made.
 */
#include "platform/os/ReplacingFile.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace fs = std::filesystem;
using os::ReplaceError;
using os::ReplacingFile;
using testsupport::FolderEntries;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

void Write(const ReplacingFile& file, const std::string& bytes) {
    // Writes straight to Descriptor() and requires the whole buffer to be written in one call.
    ASSERT_EQ(write(file.Descriptor(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Writes through the name the file offers for reopening, as the media libraries do.
void WriteThroughOpenName(const ReplacingFile& file, const std::string& bytes) {
    // Reopening the offered name must reach the very file being written, so the write lands where
    // Commit picks it up.
    const int fd = open(file.OpenName().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0) << file.OpenName();
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// The umask in force while it lives.
class Umask {
public:
    // umask returns the previous mask, which the destructor puts back.
    explicit Umask(mode_t mask) : m_old(umask(mask)) {}
    ~Umask() { umask(m_old); }

private:
    mode_t m_old;
};

class ReplacingFileKinds : public ::testing::TestWithParam<ReplacingFile::Kind> {
protected:
    ReplacingFile::Kind Kind() const { return GetParam(); }
    // What the folder holds while the file is written, besides what was there before.
    std::set<std::string> WhileWriting(const std::set<std::string>& before, const std::string& name) const {
        std::set<std::string> entries = before;
        if (Kind() == ReplacingFile::Kind::Hidden)
            entries.insert("." + name + ".tunelay-" + std::to_string(getpid()) + "-0.part");
        return entries;
    }
    TempDir dir;
};

TEST_P(ReplacingFileKinds, ANewFileAppearsOnlyWhenCommittedWithTheModeTheUmaskGives) {
    // A new file gets 0666 less the umask: 0666 & ~027 is 0640.
    Umask mask(027);
    const fs::path target = dir / "new.mp4";
    std::error_code error;
    ReplacingFile file(target.string(), error, Kind());
    ASSERT_TRUE(file.Valid()) << error.message();
    EXPECT_EQ(file.GetKind(), Kind());
    WriteThroughOpenName(file, "complete");
    EXPECT_EQ(FolderEntries(dir.path()), WhileWriting({}, "new.mp4"));
    // Nothing exists at the target name until the commit.
    EXPECT_FALSE(fs::exists(target));

    ASSERT_TRUE(file.Commit(error)) << error.message();
    EXPECT_EQ(ReadFile(target), "complete");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"new.mp4"});
}

TEST_P(ReplacingFileKinds, AnOldFileStaysUntilTheCommitThenKeepsItsPermissions) {
    const fs::path target = dir / "out.mp4";
    WriteFile(target, "the user's old file");
    // 0604 is a mode no umask would give, so it must come from the old file.
    chmod(target.c_str(), 0604);
    std::error_code error;
    ReplacingFile file(target.string(), error, Kind());
    ASSERT_TRUE(file.Valid()) << error.message();
    Write(file, "new");
    EXPECT_EQ(ReadFile(target), "the user's old file");
    EXPECT_EQ(FolderEntries(dir.path()), WhileWriting({"out.mp4"}, "out.mp4"));

    ASSERT_TRUE(file.Commit(error)) << error.message();
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(ModeOf(target), 0604u);
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.mp4"});
    // A committed file is no longer valid.
    EXPECT_FALSE(file.Valid());
}

TEST_P(ReplacingFileKinds, ADiscardedFileLeavesTheOldOneAndNothingElse) {
    const fs::path target = dir / "out.mp4";
    WriteFile(target, "old");
    // Discard and destruction without a commit must both leave only the old file.
    for (const bool explicitly : {true, false}) {
        std::error_code error;
        ReplacingFile file(target.string(), error, Kind());
        ASSERT_TRUE(file.Valid()) << error.message();
        Write(file, "half of a new file");
        if (explicitly)
            file.Discard();
    }
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out.mp4"});
}

TEST_P(ReplacingFileKinds, ALinkedNameGivesTheFileItLeadsToTheNewContents) {
    fs::create_directory(dir / "real");
    WriteFile(dir / "real" / "target.mp4", "old");
    // A relative link target, resolved against the folder of the link.
    fs::create_symlink("real/target.mp4", dir / "link.mp4");
    fs::create_symlink("link.mp4", dir / "link2.mp4"); // a chain of links
    // Writing through this dangling link must create the file it leads to.
    fs::create_symlink(dir / "real" / "created.mp4", dir / "dangling.mp4");
    for (const char* name : {"link2.mp4", "dangling.mp4"}) {
        std::error_code error;
        ReplacingFile file((dir / name).string(), error, Kind());
        ASSERT_TRUE(file.Valid()) << error.message();
        Write(file, std::string("new through ") + name);
        ASSERT_TRUE(file.Commit(error)) << error.message();
    }
    // The links stay links: the new contents go to the file at the end of the chain, not to the
    // name.
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2.mp4"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.mp4"));
    EXPECT_EQ(ReadFile(dir / "real" / "target.mp4"), "new through link2.mp4");
    EXPECT_EQ(ReadFile(dir / "real" / "created.mp4"), "new through dangling.mp4");
    // Nothing else is left in the folder of the real files.
    EXPECT_EQ(FolderEntries(dir / "real"), (std::set<std::string>{"created.mp4", "target.mp4"}));
}

TEST_P(ReplacingFileKinds, AFolderRemovedOrMovedWhileWritingFailsTheCommit) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "moved");
        const fs::path folder = dir / "out";
        fs::create_directory(folder);
        WriteFile(folder / "out.mp4", "old");
        std::error_code error;
        ReplacingFile file((folder / "out.mp4").string(), error, Kind());
        ASSERT_TRUE(file.Valid()) << error.message();
        Write(file, "new");
        // Either the folder is gone, or another folder now has its name.
        if (removed) {
            fs::remove_all(folder);
        } else {
            fs::rename(folder, dir / "moved");
            fs::create_directory(folder); // another folder now has the name
        }
        EXPECT_FALSE(file.Commit(error));
        // The commit sees that the folder at the name is not the one it wrote in.
        EXPECT_EQ(error, ReplaceError::FolderMoved);
        EXPECT_EQ(error.message(), "its folder was removed or moved while the file was written");
        if (removed) {
            EXPECT_FALSE(fs::exists(folder));
        } else {
            // The moved folder keeps its old file and nothing else, and the new folder gets
            // nothing.
            EXPECT_EQ(FolderEntries(dir / "moved"), std::set<std::string>{"out.mp4"});
            EXPECT_EQ(ReadFile(dir / "moved" / "out.mp4"), "old");
            EXPECT_TRUE(FolderEntries(folder).empty());
            fs::remove_all(dir / "moved");
            fs::remove_all(folder);
        }
    }
}

TEST_P(ReplacingFileKinds, ALongNameStillGetsItsHiddenFile) {
    // The name is 244 characters; the dot, ".tunelay-", the pid and ".part" would take a hidden
    // name built as WhileWriting does past 255, the usual limit for one name, yet the commit must
    // succeed and leave only the target.
    const std::string name = std::string(240, 'x') + ".mp4";
    std::error_code error;
    ReplacingFile file((dir / name).string(), error, Kind());
    ASSERT_TRUE(file.Valid()) << error.message();
    Write(file, "long");
    ASSERT_TRUE(file.Commit(error)) << error.message();
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{name});
}

// No prefix; the name generator gives the suites readable suffixes.
INSTANTIATE_TEST_SUITE_P(, ReplacingFileKinds,
                         ::testing::Values(ReplacingFile::Kind::Unnamed, ReplacingFile::Kind::Hidden),
                         [](const auto& info) {
                             return info.param == ReplacingFile::Kind::Unnamed ? "Unnamed" : "Hidden";
                         });

TEST(ReplacingFile, UnnamedWhereTheFileSystemAllows) {
    TempDir dir;
    std::error_code error;
    // No kind given: Unnamed is expected where the file system allows it.
    ReplacingFile file((dir / "out.mp4").string(), error);
    ASSERT_TRUE(file.Valid()) << error.message();
    EXPECT_EQ(file.GetKind(), ReplacingFile::Kind::Unnamed);
    // An unnamed file adds no entry to the folder.
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST(ReplacingFile, NamesThatCannotBeReplacedAreRefusedBeforeAnythingIsMade) {
    TempDir dir;
    fs::create_directory(dir / "folder.mp4");
    mkfifo((dir / "pipe.mp4").c_str(), 0600);
    // A link to a device node is refused because the name must end in a regular file.
    fs::create_symlink("/dev/null", dir / "null.mp4");
    WriteFile(dir / "file", "x");
    // 256 plus ".mp4" is 260 characters, too long for one name.
    const std::string tooLong = (dir / (std::string(256, 'a') + ".mp4")).string();
    // A trailing slash on a missing name counts as not a regular file, a file standing where the
    // folder should be counts as a missing folder, and the empty name is "no such file".
    struct Case {
        std::string path;
        std::error_code expected;
    } cases[] = {
        {(dir / "folder.mp4").string(), ReplaceError::NotARegularFile},
        {(dir / "pipe.mp4").string(), ReplaceError::NotARegularFile},
        {(dir / "null.mp4").string(), ReplaceError::NotARegularFile},
        {(dir / "new.mp4").string() + "/", ReplaceError::NotARegularFile},
        {(dir / "missing" / "out.mp4").string(), ReplaceError::FolderMissing},
        {(dir / "file" / "out.mp4").string(), ReplaceError::FolderMissing},
        {tooLong, std::make_error_code(std::errc::filename_too_long)},
        {"", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    const std::set<std::string> before = FolderEntries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::error_code error;
        EXPECT_FALSE(ReplacingFile::CheckTarget(c.path, error));
        EXPECT_EQ(error, c.expected) << error.message();
        ReplacingFile file(c.path, error);
        EXPECT_FALSE(file.Valid());
        EXPECT_EQ(error, c.expected) << error.message();
    }
    // None of the refusals made anything in the folder.
    EXPECT_EQ(FolderEntries(dir.path()), before);
    // The device the link led to is still a character device.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(std::error_code(ReplaceError::FolderMissing).message(), "the folder does not exist");
    EXPECT_EQ(std::error_code(ReplaceError::NotARegularFile).message(), "it is not a regular file");
}

TEST(ReplacingFile, ALinkPlantedByAnotherUserInASharedFolderIsNotFollowed) {
    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    // World-writable with the sticky bit.
    chmod(shared.c_str(), 01777); // as /tmp is
    WriteFile(dir / "victim", "someone's file");
    fs::create_symlink(dir / "victim", shared / "planted.mp4");
    fs::create_symlink(dir / "victim", shared / "own.mp4");
    // lchown gives the link itself, not the victim, to another owner, which needs privilege.
    if (lchown((shared / "planted.mp4").c_str(), 54321, 54321) != 0)
        GTEST_SKIP() << "only a privileged user can give a link to another user";
    std::error_code error;
    ReplacingFile planted((shared / "planted.mp4").string(), error);
    EXPECT_FALSE(planted.Valid());
    // The link belongs to someone else in a sticky folder that anyone may write, so it is refused
    // with permission denied and the victim is left alone.
    EXPECT_EQ(error, std::errc::permission_denied);
    // A link of one's own there is followed, as an open would follow it.
    ReplacingFile own((shared / "own.mp4").string(), error);
    ASSERT_TRUE(own.Valid()) << error.message();
    Write(own, "new");
    ASSERT_TRUE(own.Commit(error)) << error.message();
    EXPECT_EQ(ReadFile(dir / "victim"), "new");
}

TEST(ReplacingFile, ARelativeNameIsTheFileInTheCurrentFolder) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    // A relative name is resolved against the current folder.
    fs::current_path(dir.path());
    {
        std::error_code error;
        // The leading blank is part of the name and is not trimmed.
        EXPECT_TRUE(ReplacingFile::CheckTarget(" blank.mp4", error)) << error.message();
        ReplacingFile file(" blank.mp4", error);
        ASSERT_TRUE(file.Valid()) << error.message();
        Write(file, "named with a blank");
        EXPECT_TRUE(file.Commit(error)) << error.message();
    }
    // The current folder is put back after the block, once the file has been committed and
    // destroyed.
    fs::current_path(previous);
    EXPECT_EQ(ReadFile(dir / " blank.mp4"), "named with a blank");
}

} // namespace
