/*
 * Tests the file-name, file and folder helpers, and the temporary-file scheme. Name parsing, the
 * case-insensitive last-position search, flagged replacement and unsigned formatting are
 * table-driven. The file checks use real files, links, FIFOs, sparse files and /proc entries to
 * pin down size, existence, read-only state and deletion. Folder deletion is checked against its
 * refusals. The temporary-file tests run under UserFolders, which redirects the user folders so
 * the per-exe temp folder has a predictable path. That folder holds one locked subfolder per
 * process, which RemoveTempLeftovers leaves alone while it is held. Tests that change the working
 * folder or HOME put them back.
 */
#include "media/Files.h"
#include "platform/core/Exception.h"
#include "platform/os/Folders.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"
#include "tests/harness/UserFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::FolderEntries;
using testsupport::LockedForOthers;
using testsupport::ModeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Points the user's folders at a fresh temporary folder and keeps the per-exe folders out of the build tree.
class UserFolders {
public:
    // This is where GetTempFolder puts the per-exe folder once the user folders are redirected
    // under this fixture's temporary folder.
    fs::path TempFolder() const { return m_dir / "cache" / "tunelay" / "temp_test_media_files"; }
    TempDir& Dir() { return m_dir; }

private:
    TempDir m_dir;
    // Declared after m_dir, so it is built from an existing path. Being destroyed first, it undoes
    // the redirection before the folder goes.
    testsupport::PrivateUserFolders m_folders{m_dir.path()};
};

} // namespace

TEST(FileNames, TitleAndLowerCaseExtension) {
    struct Case {
        std::string path, title, ext;
    };
    // Only the last dot in the file name splits title from extension; a dot in a folder name
    // ("/a.b/c") does not count. Trailing blanks are dropped first. A name made only of ".swf" has
    // an empty title.
    const Case cases[] = {
        {"C:/media/clip.final.MP4", "clip.final", ".mp4"},
        {"/home/u/Music/song.Mp3  \t", "song", ".mp3"},
        {"/home/u/README", "README", ""},
        {"/tmp/.swf", "", ".swf"},
        {"clip.WAV", "clip", ".wav"},
        {"/a.b/c", "c", ""},
        {"/folder/", "", ""},
        {"", "", ""},
        {"/tmp/back\\slash.AVI", "back\\slash", ".avi"}, // a backslash is part of a Linux name
        {"/音乐/背景音乐.MP3", "背景音乐", ".mp3"},
        {"/x/ÉTÉ.FLV", "ÉTÉ", ".flv"}, // only ASCII letters are lowered
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileTitle(c.path), c.title) << c.path;
        EXPECT_EQ(ExtractFileExtLower(c.path), c.ext) << c.path;
    }
}

TEST(FileNames, LastPosText) {
    struct Case {
        std::string sought, text;
        int start, expected;
    };
    // Results are 1-based byte positions of the last match that begins at or before `start`, or 0
    // when there is none. For example, in "a.b.c" from 3 the dot at 4 is too late, so the answer
    // is 2. A start of -1 means the whole text, while other negatives give 0. Each CJK character
    // takes 3 bytes, so the second "背景" begins at byte 13.
    const Case cases[] = {
        {".", "a.b.c", -1, 4},
        {"B", "abcb", 3, 2},
        {"b", "abcb", 100, 4},
        {"cb", "abcb", 100, 3},
        {".", "", -1, 0},
        {"x", "", 5, 0},
        {".", "abc", -1, 0},
        {".", "a.b.c", 3, 2},
        {".", "a.b.c", 1, 0},
        {".", "a.b.c", -7, 0},
        {"abcd", "abc", -1, 0},
        {"é", "aÉbé", -1, 5},
        {"É", "aébx", -1, 2}, // case folding beyond ASCII
        {"背景", "背景音乐背景", -1, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LastPosText(c.sought, c.text, c.start), c.expected)
            << "'" << c.sought << "' in '" << c.text << "' from " << c.start;
}

TEST(FileNames, StringReplaceEx) {
    struct Case {
        std::string text, from, to;
        int flags;
        std::string expected;
    };
    // In the flags, 1 replaces every match and 2 ignores case; 0 replaces only the first. With
    // "aaa", "aa" → "ba", because matches are taken left to right without overlap. An empty `from`
    // leaves the text as it is.
    const Case cases[] = {
        {"a/b/c", "/", "\\", 1, "a\\b\\c"},
        {"a/b/c", "/", "\\", 0, "a\\b/c"},
        {"aaa", "aa", "b", 1, "ba"},
        {"AbAB", "ab", "x", 3, "xx"},
        {"AbAB", "ab", "x", 1, "AbAB"},
        {"AbAB", "ab", "x", 2, "xAB"},
        {"", "a", "b", 1, ""},
        {"text", "", "b", 1, "text"},
        {"abab", "ab", "abab", 1, "abababab"}, // replaced text is not searched again
        {"x.MP4.mp4", ".mp4", ".flv", 3, "x.flv.flv"},
        {"背景.MP3", ".mp3", ".wav", 3, "背景.wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringReplaceEx(c.text, c.from, c.to, c.flags), c.expected)
            << c.text << " " << c.from << " " << c.to << " " << c.flags;
    EXPECT_EQ(ReplaceAllIgnoreCase("AbAB", "ab", "x"), "xx");
}

TEST(FileNames, UnsignedToStrHasNoSign) {
    EXPECT_EQ(UnsignedToStr(0), "0");
    // Values above INT_MAX still print as plain positive numbers.
    EXPECT_EQ(UnsignedToStr(2147483648u), "2147483648");
    EXPECT_EQ(UnsignedToStr(4294967295u), "4294967295");
}

TEST(ExeFolder, IsTheFolderOfTheRunningProgram) {
    std::string exe = QCoreApplication::applicationFilePath().toStdString();
    EXPECT_EQ(GetModulePath(), exe);
    // The folder is kept with its trailing '/'.
    EXPECT_EQ(GetExeDir(), exe.substr(0, exe.rfind('/') + 1));
}

TEST(FileTests, SizesIncludingSparseFilesOver4GB) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "small", "12345");
    {
        int fd = open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // (5 << 30) + 7 = 5,368,709,127 bytes: beyond 32 bits, yet sparse, so it takes no disk
        // space.
        ASSERT_EQ(ftruncate(fd, (5LL << 30) + 7), 0); // sparse: no disk space used
        close(fd);
    }
    // A missing or empty name gives -1 rather than 0, which keeps it apart from an empty file.
    EXPECT_EQ(GetFileSize64((dir / "missing").string()), -1);
    EXPECT_EQ(GetFileSize64(""), -1);
    EXPECT_EQ(GetFileSize64((dir / "empty").string()), 0);
    EXPECT_EQ(GetFileSize64((dir / "small").string()), 5);
    EXPECT_EQ(GetFileSize64((dir / "huge").string()), (5LL << 30) + 7);
    EXPECT_GE(GetFileSize64(dir.path().string()), 0) << "folders count";
}

TEST(FileTests, ExistsOnlyForRegularFiles) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "song.mp3", "data");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "song.mp3", dir / "link.mp3");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    struct Case {
        std::string path;
        bool plain, rejectEmpty;
    };
    // The first flag is the plain check and the second also rejects empty files. Names are trimmed
    // and links are followed. Only regular files count, so folders, FIFOs, /dev/null and dangling
    // links are false.
    const Case cases[] = {
        {"", false, false},
        {"  \t ", false, false},
        {(dir / "song.mp3").string(), true, true},
        {"  " + (dir / "song.mp3").string() + " \r\n", true, true},
        {(dir / "empty").string(), true, false},
        {(dir / "folder").string(), false, false},
        {(dir / "fifo").string(), false, false}, // opening a FIFO to probe it would hang
        {(dir / "link.mp3").string(), true, true},
        {(dir / "dangling").string(), false, false},
        {(dir / "missing").string(), false, false},
        {"/dev/null", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileExistsEx(c.path, false), c.plain) << "'" << c.path << "'";
        EXPECT_EQ(FileExistsEx(c.path, true), c.rejectEmpty) << "'" << c.path << "'";
    }
    // The checks must leave the files untouched.
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(ReadFile(dir / "song.mp3"), "data");
}

TEST(FileTests, ReadOnlyStateIsTheOwnerWriteBit) {
    TempDir dir;
    fs::path file = dir / "f";
    WriteFile(file, "x");
    chmod(file.c_str(), 0664);
    EXPECT_TRUE(SetFileReadOnly(file.string(), true));
    // Only the owner's write bit changes: 0664 becomes 0464, and group write stays.
    EXPECT_EQ(ModeOf(file), 0464u);
    // Setting a state the file already has still succeeds, while a missing file gives false.
    EXPECT_TRUE(SetFileReadOnly(file.string(), true));
    EXPECT_TRUE(SetFileReadOnly(file.string(), false));
    EXPECT_EQ(ModeOf(file), 0664u);
    EXPECT_FALSE(SetFileReadOnly((dir / "missing").string(), true));
}

TEST(DeleteFileEx, DeletesReadOnlyFilesAndLeavesEverythingElse) {
    TempDir dir;
    WriteFile(dir / "ro.mp4", "x");
    chmod((dir / "ro.mp4").c_str(), 0444);
    EXPECT_TRUE(DeleteFileEx((dir / "ro.mp4").string(), true));
    EXPECT_FALSE(fs::exists(dir / "ro.mp4"));

    // A missing file and a blank name count as success.
    EXPECT_TRUE(DeleteFileEx((dir / "missing").string(), true));
    EXPECT_TRUE(DeleteFileEx("", true));
    EXPECT_TRUE(DeleteFileEx(" \t", false));

    fs::create_directory(dir / "folder.mp4");
    WriteFile(dir / "folder.mp4" / "inside", "keep");
    // A folder is left in place, contents included, and the call still returns true.
    EXPECT_TRUE(DeleteFileEx((dir / "folder.mp4").string(), true));
    EXPECT_EQ(ReadFile(dir / "folder.mp4" / "inside"), "keep");

    // A link goes; the file it names stays, permissions unchanged.
    WriteFile(dir / "target", "keep");
    // The target is made read-only, so that any mode change made through the link would show up.
    chmod((dir / "target").c_str(), 0444);
    fs::create_symlink(dir / "target", dir / "out.mp4");
    EXPECT_TRUE(DeleteFileEx((dir / "out.mp4").string(), true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out.mp4")));
    EXPECT_EQ(ReadFile(dir / "target"), "keep");
    EXPECT_EQ(ModeOf(dir / "target"), 0444u);
}

TEST(DeleteFileEx, AFileThatStaysRaisesOrGivesFalse) {
    // Even root cannot delete (or change the mode of) a process's status file.
    const std::string stubborn = "/proc/self/status";
    // With false the call gives false. With true it raises with "文件删除失败", CRLF and the path.
    EXPECT_FALSE(DeleteFileEx(stubborn, false));
    try {
        DeleteFileEx(stubborn, true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "文件删除失败\r\n" + stubborn);
    }
    EXPECT_TRUE(fs::exists(stubborn));
}

TEST(DeleteFileEx, DeletesTheFileNamedBlanksIncludedAndNoOther) {
    TempDir dir;
    // The files differ from the names below only by their padding, so deleting any of them would
    // mean the name had been trimmed.
    const std::vector<std::string> others = {"src.mp4", "song.mp3", "notes.mp3"};
    for (const std::string& name : others)
        WriteFile(dir / name, "the user's " + name);
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path()); // names without a folder, as typed
    struct Case {
        const char* name;
        bool exists;
    } cases[] = {
        {" src.mp4", false}, {"song.mp3 ", false}, {"notes.mp3\t", false},
        {" \t", false},      {" src.mp4", true},   {"song.mp3 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        // In the last two cases a file whose name includes the blanks exists, and exactly that
        // file must go.
        if (c.exists)
            WriteFile(dir / c.name, "blank");
        EXPECT_TRUE(DeleteFileEx(c.name, true));
        EXPECT_FALSE(fs::exists(dir / c.name));
        for (const std::string& name : others)
            EXPECT_EQ(ReadFile(dir / name), "the user's " + name);
    }
    fs::current_path(previous);
    // No file can have a name too long for the file system: there is nothing to delete.
    EXPECT_TRUE(DeleteFileEx((dir / std::string(300, 'a')).string(), true));
    // A name that exceeds the file system's limit counts as already deleted. Afterwards only the
    // three files remain.
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>(others.begin(), others.end()));
}

TEST(DeleteFileEx, LetsPendingEventsRun) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    bool ran = false;
    // The zero-delay timer can fire only if the deletion processes pending events, which the test
    // requires it to do.
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(DeleteFileEx((dir / "f").string(), true));
    EXPECT_TRUE(ran);
}

TEST(DeleteFolder, RemovesANestedTreeButNotWhatLinksPointTo) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside" / "precious", "keep");
    fs::path tree = dir / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    WriteFile(tree / "a.txt", "1");
    WriteFile(tree / "sub" / "deeper" / "b.txt", "2");
    chmod((tree / "a.txt").c_str(), 0400);
    fs::create_directory_symlink(dir / "outside", tree / "sub" / "link");

    // Built piecewise: GCC 12 warns falsely (-Wrestrict) on " " + string + " ".
    std::string padded = " ";
    padded += tree.string();
    padded += " ";
    // The padding is trimmed off. The read-only file inside is removed, and the link to `outside`
    // goes without its target losing anything.
    EXPECT_TRUE(DeleteFolder(padded));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(ReadFile(dir / "outside" / "precious"), "keep");
    // A missing folder counts as already deleted.
    EXPECT_TRUE(DeleteFolder((dir / "missing").string()));
}

TEST(DeleteFolder, RefusesEmptyHomeAndLinkedFolders) {
    TempDir dir;
    fs::create_directories(dir / "home" / "docs");
    WriteFile(dir / "home" / "docs" / "thesis", "keep");
    fs::create_directory_symlink(dir / "home" / "docs", dir / "link");
    ScopedEnv env;
    env.Set("HOME", (dir / "home").string());

    // An empty name must never turn into the current or the root folder.
    fs::path oldCwd = fs::current_path();
    // The working folder is the fake home, so a blank name wrongly read as "." would wipe it. The
    // call returns true and nothing goes.
    fs::current_path(dir / "home");
    EXPECT_TRUE(DeleteFolder("  "));
    fs::current_path(oldCwd);
    EXPECT_EQ(ReadFile(dir / "home" / "docs" / "thesis"), "keep");

    // The home folder is refused with false, with or without a trailing '/'. So is a link to a
    // folder, which stays as it is.
    EXPECT_FALSE(DeleteFolder((dir / "home").string()));
    EXPECT_FALSE(DeleteFolder((dir / "home").string() + "/"));
    EXPECT_FALSE(DeleteFolder((dir / "link").string()));
    EXPECT_EQ(ReadFile(dir / "home" / "docs" / "thesis"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(TempFolder, NamedWithoutCreatingThenCreatedPrivately) {
    UserFolders folders;
    std::string folder = GetTempFolder(false);
    // Naming alone returns the path with a trailing '/' and creates nothing.
    EXPECT_EQ(folder, folders.TempFolder().string() + "/");
    EXPECT_FALSE(fs::exists(folders.TempFolder()));

    EXPECT_EQ(GetTempFolder(true), folder);
    EXPECT_TRUE(fs::is_directory(folders.TempFolder()));
    // Creation makes the folder with mode 0700, and a repeated call returns the same name.
    EXPECT_EQ(ModeOf(folders.TempFolder()), 0700u);
    EXPECT_EQ(GetTempFolder(true), folder);
}

TEST(TempFolder, BesideTheProgramWhenItsFolderIsWritable) {
    os::ResetFolderChoiceForTests(true);
    // After ResetFolderChoiceForTests(true), the folder is named beside the executable.
    EXPECT_EQ(GetTempFolder(false), GetExeDir() + "temp_test_media_files/");
}

TEST(TempFolder, CreationFailures) {
    UserFolders folders;
    // The cache folder is a regular file: nothing can be created below it.
    WriteFile(folders.Dir() / "cache", "not a folder");
    // A regular file where the cache folder should be makes creation fail. The message is
    // "文件夹创建失败!", CRLF and the folder, and the blocking file is left alone.
    std::string folder = GetTempFolder(false);
    try {
        GetTempFolder(true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "文件夹创建失败!\r\n" + folder);
    }
    EXPECT_EQ(ReadFile(folders.Dir() / "cache"), "not a folder");

    // A folder planted as a link to somewhere else is not ours to put temporary files in.
    fs::remove(folders.Dir() / "cache");
    // In the second case the final folder is a link to another folder. Creation raises, and the
    // message starts with the same text followed by a further CRLF.
    fs::create_directories(folders.Dir() / "cache" / "tunelay");
    fs::create_directory(folders.Dir() / "elsewhere");
    fs::create_directory_symlink(folders.Dir() / "elsewhere", folders.TempFolder());
    try {
        GetTempFolder(true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind("文件夹创建失败!\r\n" + folder + "\r\n", 0), 0u) << e.Message();
    }
}

TEST(TempNames, FollowThePatternAndAreCreatedAtOnce) {
    UserFolders folders;
    std::string name = NewTempFileName("IsMediaFile", ".swf");
    std::regex pattern(folders.TempFolder().string() + "/" + std::to_string(getpid()) +
                       "/qvsoft_temp_IsMediaFile(\\d{14})_" + std::to_string(getpid()) + "_0\\.swf");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, pattern)) << name;
    // The stamp is 14 digits and begins with the century "20".
    EXPECT_EQ(match[1].str().substr(0, 2), "20");
    ASSERT_TRUE(fs::is_regular_file(name)) << "created at once, so nobody else can take it";
    EXPECT_EQ(fs::file_size(name), 0u);
    // The file exists as soon as its name is returned: empty and mode 0600. The next call gives
    // another name.
    EXPECT_EQ(ModeOf(name), 0600u);

    std::string second = NewTempFileName("IsMediaFile", ".swf");
    EXPECT_NE(second, name);
    EXPECT_TRUE(fs::is_regular_file(second));
}

TEST(TempNames, CounterSkipsTakenNames) {
    TempDir dir;
    const std::string pid = std::to_string(getpid());
    // Take counter 0 for this second and the next few, so a tick of the clock cannot free it.
    QDateTime now = QDateTime::currentDateTime();
    // Counter 0 is taken for this second and the next four, so a second change during the call
    // still finds it taken and moves on to counter 1.
    for (int s = 0; s < 5; ++s) {
        std::string stamp = now.addSecs(s).toString("yyyyMMddHHmmss").toStdString();
        WriteFile(dir / ("qvsoft_temp_GetMultiMediaInfo" + stamp + "_" + pid + "_0.swf"), "taken");
    }
    // Here the folder is given directly, so there is no pid subfolder, and a '/' is added after
    // it.
    std::string name = MakeUniqueTempName(dir.path().string(), "GetMultiMediaInfo", ".swf");
    EXPECT_TRUE(name.ends_with("_" + pid + "_1.swf")) << name;
    EXPECT_EQ(name.rfind(dir.path().string() + "/", 0), 0u) << "a folder without a trailing / still holds it";
    EXPECT_TRUE(fs::is_regular_file(name));
}

TEST(TempNames, AMissingFolderRaises) {
    TempDir dir;
    std::string folder = (dir / "missing").string() + "/";
    try {
        MakeUniqueTempName(folder, "IsMediaFile", ".swf");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The raised message begins with "文件创建失败!", CRLF and the full name that was tried.
        EXPECT_EQ(e.Message().rfind("文件创建失败!\r\n" + folder + "qvsoft_temp_IsMediaFile", 0), 0u)
            << e.Message();
    }
}

// Each copy of the program keeps its temporary files in a folder of its own, which it holds locked while it
// runs: no copy's clean-up can take them.
TEST(TempNames, LiveInAFolderOfTheProcessThatItHoldsLocked) {
    UserFolders folders;
    const fs::path own = folders.TempFolder() / std::to_string(getpid());
    // The process folder is <temp>/<pid>/, and naming it creates nothing.
    EXPECT_EQ(GetProcessTempFolder(false), own.string() + "/");
    EXPECT_FALSE(fs::exists(folders.TempFolder())) << "only named";

    // The first temporary file creates the per-exe and process folders with mode 0700 and locks
    // the process folder. A clean-up then leaves the locked folder alone.
    const std::string name = NewTempFileName("AddMusicToVideo", ".mp3");
    EXPECT_EQ(fs::path(name).parent_path(), own);
    EXPECT_EQ(ModeOf(folders.TempFolder()), 0700u);
    EXPECT_EQ(ModeOf(own), 0700u);
    EXPECT_TRUE(LockedForOthers(own));
    RemoveTempLeftovers(folders.TempFolder().string() + "/");
    EXPECT_TRUE(fs::exists(name)) << "a running copy's track was removed";

    // Removed under us all the same: made again, and held again.
    fs::remove_all(folders.TempFolder());
    // After everything is removed, the next name recreates the process folder and locks it again.
    const std::string again = NewTempFileName("AddMusicToVideo", ".mp3");
    EXPECT_EQ(fs::path(again).parent_path(), own);
    EXPECT_TRUE(LockedForOthers(own));

    // Once let go, it is what a killed copy leaves: a clean-up takes it, and the per-exe folder with it.
    ReleaseProcessTempFolder();
    // Once released, the process folder is unlocked. A clean-up removes it, and the then-empty
    // per-exe folder with it.
    EXPECT_FALSE(LockedForOthers(own));
    RemoveTempLeftovers(folders.TempFolder().string() + "/");
    EXPECT_FALSE(fs::exists(folders.TempFolder()));
}

TEST(TempNames, TheCleanUpLeavesAPerExeFolderThatIsNotOursAlone) {
    UserFolders folders;
    fs::create_directories(folders.Dir() / "cache" / "tunelay");
    fs::create_directory(folders.Dir() / "elsewhere");
    WriteFile(folders.Dir() / "elsewhere" / "precious", "keep");
    fs::create_directory_symlink(folders.Dir() / "elsewhere", folders.TempFolder());
    // The per-exe path is a link to another folder, and the clean-up removes neither the link nor
    // what it points to.
    RemoveTempLeftovers(GetTempFolder(false));
    EXPECT_EQ(ReadFile(folders.Dir() / "elsewhere" / "precious"), "keep");
    EXPECT_TRUE(fs::is_symlink(folders.TempFolder()));

    fs::remove(folders.TempFolder());
    fs::create_directory(folders.TempFolder());
    // A per-exe folder that everyone may write to is also left alone: the file in it survives the
    // clean-up.
    fs::permissions(folders.TempFolder(), fs::perms::all);
    WriteFile(folders.TempFolder() / "someone's", "keep");
    RemoveTempLeftovers(GetTempFolder(false));
    EXPECT_EQ(ReadFile(folders.TempFolder() / "someone's"), "keep");
}
