// Deployment and loading change the whole process, so each case runs store_deploy_child in a process of its
// own, with a home and data folder of its own.

#include "store/FFMpegDll.h"
#include "store/Sha256.h"

#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/ini/FastIniFile.h"
#include "tests/harness/TestSupport.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

using namespace store;
using testsupport::FolderEntries;
using testsupport::ModeOf;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The parsed run of one helper process. It keeps the exit code (-1 when the helper did not run to
// its end), the whole output for failure messages, and every key=value line. A multimap holds the
// lines because keys such as write, map and failed repeat.
struct ChildResult {
    int exitCode = -1;
    std::string output;
    std::multimap<std::string, std::string> values;

    // Returns the values of key in the order the helper printed them, since a multimap keeps equal
    // keys in insertion order; the write-order checks rely on this.
    std::vector<std::string> All(const std::string& key) const {
        std::vector<std::string> found;
        const auto [begin, end] = values.equal_range(key);
        for (auto it = begin; it != end; ++it)
            found.push_back(it->second);
        return found;
    }
    // Records a failure unless key occurs exactly once, but does not stop the test. It returns the
    // first value, or an empty string when the key is absent, so the caller's comparison also
    // fails with its own message.
    std::string One(const std::string& key) const {
        const auto found = All(key);
        EXPECT_EQ(found.size(), 1u) << key << " in\n" << output;
        return found.empty() ? std::string() : found.front();
    }
    // The mapped files of the seven FFmpeg libraries, under any version suffix (libavcodec.so.59.37.100).
    std::vector<fs::path> MappedFFmpeg() const {
        std::vector<fs::path> paths;
        for (const auto& path : All("map"))
            if (IsFFmpeg(fs::path(path).filename().string()))
                paths.emplace_back(path);
        return paths;
    }
    // Device and inode of every mapped FFmpeg or SDL library: which files the loaded code came from, whatever
    // names they had when they were opened or have now.
    std::set<std::string> MappedLibraryIds() const {
        std::set<std::string> ids;
        for (const auto& line : All("mapped")) {
            // Each mapped line is an identity, a blank, then a path. The identity is compared with
            // FileId strings, and the file name decides whether the library counts.
            const auto blank = line.find(' ');
            const std::string name = fs::path(line.substr(blank + 1)).filename().string();
            // SDL is matched by prefix, so both libSDL2-2.0.so.0 and any longer versioned name
            // count.
            if (IsFFmpeg(name) || name.rfind("libSDL2-2.0.so", 0) == 0)
                ids.insert(line.substr(0, blank));
        }
        return ids;
    }

private:
    // Cuts each soname just after ".so": a soname such as "libavcodec.so.59" gives the stem
    // "libavcodec.so". A name counts when it equals the stem or starts with the stem and a dot,
    // which accepts "libavcodec.so.59.37.100" but not "libavcodec.sox".
    static bool IsFFmpeg(const std::string& name) {
        for (const auto& soname : FFmpegLibraryFileNames()) {
            const std::string stem = soname.substr(0, soname.find(".so.") + 3);
            if (name.rfind(stem + ".", 0) == 0 || name == stem)
                return true;
        }
        return false;
    }
};

// The helper's environment: HOME set to home and XDG_DATA_HOME set to dataHome or removed.
std::vector<std::string> ChildEnvironment(const fs::path& home, const std::optional<fs::path>& dataHome) {
    // Starts from the test's own environment, so everything but HOME and XDG_DATA_HOME reaches the
    // helper unchanged.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    // Without XDG_DATA_HOME the tests expect the folder at HOME/.local/share/qvsoft/ffmpeg; with
    // it, at XDG_DATA_HOME/qvsoft/ffmpeg.
    if (dataHome)
        environment.insert("XDG_DATA_HOME", QString::fromStdString(dataHome->string()));
    else
        environment.remove("XDG_DATA_HOME");
    // toStringList yields NAME=value strings, the form the child process options take.
    std::vector<std::string> entries;
    for (const QString& entry : environment.toStringList())
        entries.push_back(entry.toStdString());
    return entries;
}

// Runs the helper with HOME set to home and XDG_DATA_HOME set to dataHome or removed.
ChildResult RunChild(const std::vector<std::string>& arguments, const fs::path& home,
                     const std::optional<fs::path>& dataHome = std::nullopt) {
    // Kept in a local that outlives the process, because options holds only a pointer to it.
    const std::vector<std::string> environment = ChildEnvironment(home, dataHome);
    testsupport::ChildProcess process;
    testsupport::ChildProcess::Options options;
    options.environment = &environment;
    ChildResult result;
    // A helper that cannot start, or runs past 120 seconds, is killed and reported with exit code
    // -1 and a fixed output line. Callers' exit-code checks then fail instead of hanging.
    if (!process.Start(TUNELAY_STORE_DEPLOY_CHILD, arguments, options) || !process.WaitForEnd(120000)) {
        process.Kill();
        result.output = "the helper did not run to its end";
        return result;
    }
    result.output = process.Output();
    result.exitCode = process.ExitCode();
    std::istringstream lines(result.output);
    // Only lines containing '=' become values. The key ends at the first '=', so a value may
    // itself contain '='. Lines without one stay only in output.
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            result.values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return result;
}

// Library file names in StoredLibraries order, which the helper's write lines are compared
// against.
std::vector<std::string> StoredNames() {
    std::vector<std::string> names;
    for (const auto& library : StoredLibraries())
        names.push_back(library.FileName);
    return names;
}

// The exact listing of a completely deployed folder: the eight libraries and the version file,
// with no temporary.
std::set<std::string> DeployedEntries() {
    std::set<std::string> names;
    for (const auto& library : StoredLibraries())
        names.insert(library.FileName);
    names.insert("QvStoreFile.ini");
    return names;
}

// Every deployed file is a regular file with the size and digest of the library the program carries.
void ExpectDeployedLibraries(const fs::path& folder) {
    for (const auto& library : StoredLibraries()) {
        // DigestRegularFile gives nothing for a link, a folder or a missing name, so a symbolic
        // link or FIFO left in the folder fails here.
        const auto digest = DigestRegularFile(folder / library.FileName);
        // An ASSERT here leaves only this helper; the calling test keeps running.
        ASSERT_TRUE(digest) << library.FileName << " is missing or not a regular file";
        EXPECT_EQ(digest->size, library.Size) << library.FileName;
        EXPECT_EQ(digest->sha256, library.Sha256) << library.FileName;
    }
}

// The "device:inode" identity of path, taken with lstat so a symbolic link yields its own identity
// rather than its target's. A missing file gives a text starting with "missing", which no identity
// equals.
std::string FileId(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return "missing " + path.string();
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// The seven FFmpeg libraries and SDL are mapped, each from exactly the file with the given identity, and no
// other copy of any of them is.
void ExpectLoadedExactly(const ChildResult& result, const std::set<std::string>& ids) {
    EXPECT_EQ(result.One("loaded"), "1") << result.output;
    // The set keeps one identity per stored library only when no two names share a file; eight
    // names on seven inodes leave seven entries and fail here.
    EXPECT_EQ(ids.size(), StoredLibraries().size());
    // Set equality fails both when a library was not loaded from its file and when any extra copy
    // of one is mapped.
    EXPECT_EQ(result.MappedLibraryIds(), ids) << result.output;
}

// The loaded code is the deployed files in folder themselves, SDL included.
void ExpectLoadedFrom(const ChildResult& result, const fs::path& folder) {
    // Identities of the deployed files as they are now; a file replaced after loading would show
    // an inode other than the mapped one.
    std::set<std::string> deployed;
    for (const auto& library : StoredLibraries())
        deployed.insert(FileId(folder / library.FileName));
    ExpectLoadedExactly(result, deployed);
    // Each mapped FFmpeg path must also sit directly in folder; SDL is checked only through its
    // identity.
    for (const auto& path : result.MappedFFmpeg())
        EXPECT_EQ(path.parent_path(), folder) << path;
}

void ExpectNothingLoaded(const ChildResult& result) {
    // Both keys must also appear exactly once, which One enforces.
    EXPECT_EQ(result.One("loaded"), "0") << result.output;
    EXPECT_EQ(result.One("deployed"), "0") << result.output;
    EXPECT_TRUE(result.MappedFFmpeg().empty()) << result.output;
}

// What touching a file changes: a replacement gets a new inode, and a rewrite in place gets a new
// modification time or size.
struct FileState {
    ino_t inode;
    int64_t mtimeNs;
    off_t size;
    bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> StatesOf(const fs::path& folder) {
    std::map<std::string, FileState> states;
    for (const auto& name : FolderEntries(folder)) {
        struct stat info {};
        // The lstat result is unchecked; FolderEntries has just listed the name.
        lstat((folder / name).c_str(), &info);
        // Seconds and nanoseconds are joined into one nanosecond count, so equal states need times
        // equal to the nanosecond.
        states[name] = {info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec, info.st_size};
    }
    return states;
}

} // namespace

TEST(LoadFFmpeg, ACleanFolderGetsAllEightFilesAndTheLibrariesLoadFromIt) {
    TempDir home;
    // No XDG_DATA_HOME is passed, so the folder lies under HOME/.local/share.
    const fs::path folder = home.path() / ".local/share/qvsoft/ffmpeg";
    const ChildResult result = RunChild({"deploy"}, home.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The folder in use is reported with a trailing slash.
    EXPECT_EQ(result.One("used"), folder.string() + "/");
    EXPECT_EQ(result.All("write"), StoredNames()) << "written once each, in deployment order";

    ExpectDeployedLibraries(folder);
    EXPECT_EQ(FolderEntries(folder), DeployedEntries()) << "no temporary file stays";
    // Both the ffmpeg folder and the qvsoft folder above it are created with mode 0700.
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder.parent_path()), 0700u);
    // Every library's section holds the default version "00000000".
    TFastIniFile versions((folder / "QvStoreFile.ini").string());
    for (const auto& name : StoredNames())
        EXPECT_EQ(versions.ReadString(name, "ver", "<none>"), "00000000") << name;

    ExpectLoadedFrom(result, folder);
    EXPECT_EQ(result.One("deployed"), "1");
    EXPECT_EQ(result.One("second_writes"), "0") << "a second call in the process returns at once";
}

TEST(LoadFFmpeg, AnIntactFolderIsNotWrittenAgain) {
    TempDir home;
    const fs::path folder = home.path() / "data/qvsoft/ffmpeg";
    // XDG_DATA_HOME points at home/data, so the folder lies under it rather than under
    // .local/share.
    const ChildResult first = RunChild({"deploy"}, home.path(), home.path() / "data");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(first.One("used"), folder.string() + "/");
    const auto before = StatesOf(folder);

    const ChildResult second = RunChild({"deploy"}, home.path(), home.path() / "data");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(second.All("write").empty()) << second.output;
    // The inode, time and size of every entry, the version file included, stay as the first run
    // left them.
    EXPECT_TRUE(StatesOf(folder) == before) << "files were touched";
    ExpectLoadedFrom(second, folder);
}

TEST(LoadFFmpeg, ChangedMissingOrLinkedLibrariesAreWrittenAgainBeforeLoading) {
    TempDir home;
    const fs::path folder = home.path() / ".local/share/qvsoft/ffmpeg";
    // A complete first deployment, which the damage below is applied to.
    ASSERT_EQ(RunChild({"deploy"}, home.path()).exitCode, 0);

    // Returns the first stored name with the given prefix, or an empty string when none has it.
    const auto nameOf = [](const char* prefix) {
        for (const auto& name : StoredNames())
            if (name.rfind(prefix, 0) == 0)
                return name;
        return std::string();
    };
    // Five libraries are damaged in different ways; a sixth stays intact but gets a raised version
    // entry.
    const std::string changed = nameOf("libavformat.");
    const std::string truncated = nameOf("libswscale.");
    const std::string missing = nameOf("libavutil.");
    const std::string linked = nameOf("libswresample.");
    const std::string higherVersion = nameOf("libavcodec.");
    const std::string fifo = nameOf("libavfilter.");

    std::string bytes = testsupport::ReadFile(folder / changed);
    bytes[bytes.size() / 2] ^= 0x01; // same size, other content
    testsupport::WriteFile(folder / changed, bytes);
    // Truncated to 1000 bytes, so its size no longer matches.
    fs::resize_file(folder / truncated, 1000);
    // An entry alone counts as present to NeedsUpdate, so only a check of the file itself finds
    // this one gone.
    fs::remove(folder / missing); // its version entry remains
    // The link points at the build's copy, the file the packed library was made from, so only the
    // file type is wrong.
    fs::remove(folder / linked);
    fs::create_symlink(fs::path(TUNELAY_FFMPEG_LIBDIR) / linked, folder / linked); // same bytes, but a link
    fs::remove(folder / fifo);
    ASSERT_EQ(mkfifo((folder / fifo).c_str(), 0600), 0); // opening it to read would wait for a writer forever
    {
        TFastIniFile versions((folder / "QvStoreFile.ini").string());
        // A version above the program's "00000000" on an intact library must cause no write, and
        // the entry must stay as written here.
        versions.WriteString(higherVersion, "ver", "00000009");
        // Writes the change to disk; the block ends the object before the helper runs.
        versions.UpdateFile();
    }

    const ChildResult result = RunChild({"deploy"}, home.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Only the five damaged libraries are written, in deployment order.
    std::vector<std::string> expectedWrites;
    for (const auto& name : StoredNames())
        if (name == changed || name == truncated || name == missing || name == linked || name == fifo)
            expectedWrites.push_back(name);
    EXPECT_EQ(result.All("write"), expectedWrites);
    ExpectDeployedLibraries(folder);
    EXPECT_EQ(FolderEntries(folder), DeployedEntries());
    ExpectLoadedFrom(result, folder);
    TFastIniFile versions((folder / "QvStoreFile.ini").string());
    EXPECT_EQ(versions.ReadString(higherVersion, "ver", ""), "00000009") << "an intact file keeps its entry";
}

TEST(LoadFFmpeg, WhatIsLoadedIsWhatWasCheckedWhateverReplacesItAfterTheCheck) {
    // Someone who may write a parent folder can move names between our check and the load: every library
    // replaced by a file of garbage, or the whole folder moved away and another put in its place.
    for (const std::string how : {"files", "folder"}) {
        TempDir home;
        const ChildResult result = RunChild({"deploy", "--swap-after-check=" + how}, home.path());
        ASSERT_EQ(result.exitCode, 0) << how << "\n" << result.output;
        std::set<std::string> checked;
        // The text after the first blank of each checked line is the identity of a file that
        // passed the check.
        for (const auto& line : result.All("checked"))
            checked.insert(line.substr(line.find(' ') + 1));
        // The mapped libraries must be exactly the checked files, so nothing put in after the
        // check was loaded.
        ExpectLoadedExactly(result, checked);
        EXPECT_EQ(result.One("deployed"), "1") << how;
    }
}

TEST(LoadFFmpeg, AnUnsafeFolderIsRefusedAndNothingIsWrittenOrLoaded) {
    struct Case {
        const char* name;
        std::function<bool(const fs::path& folder, const fs::path& elsewhere)> make; // false: cannot here
    };
    const Case cases[] = {
        {"symbolic link to a private folder",
         [](const fs::path& folder, const fs::path& elsewhere) {
             // The folder itself is a link to a private 0700 folder elsewhere, and the link is
             // refused even though its target is private.
             fs::create_directories(elsewhere);
             chmod(elsewhere.c_str(), 0700);
             fs::create_symlink(elsewhere, folder);
             return true;
         }},
        {"writable by group",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             // Returns false when chmod fails, which skips the case.
             return chmod(folder.c_str(), 0770) == 0;
         }},
        {"writable by others",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             // 0703 keeps the owner's rights and gives others write and execute only.
             return chmod(folder.c_str(), 0703) == 0;
         }},
        {"owned by another user",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             chmod(folder.c_str(), 0700);
             // chown to another user needs privilege; when it fails, the case is skipped rather
             // than failed.
             return chown(folder.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        TempDir home;
        const fs::path folder = home.path() / "data/qvsoft/ffmpeg";
        const fs::path elsewhere = home.path() / "elsewhere";
        // The parent is made private, so only the folder itself carries the condition under test.
        fs::create_directories(folder.parent_path());
        chmod(folder.parent_path().c_str(), 0700);
        if (!c.make(folder, elsewhere)) {
            std::cout << "skipped: " << c.name << " (cannot be made by this user)\n";
            continue;
        }
        const ChildResult result = RunChild({"deploy"}, home.path(), home.path() / "data");
        EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.output;
        // The error must start with the message, a literal backslash-r backslash-n pair standing
        // for the line break (which keeps it on one key=value line), and the folder path with its
        // trailing slash.
        EXPECT_EQ(result.One("error").rfind("ffmpeg库文件夹不安全!\\r\\n" + folder.string() + "/", 0), 0u)
            << c.name << "\n"
            << result.output;
        ExpectNothingLoaded(result);
        EXPECT_TRUE(result.All("write").empty()) << c.name;
        // In the link case the link's target must stay empty; otherwise the folder itself must.
        const fs::path real = fs::is_symlink(folder) ? elsewhere : folder;
        EXPECT_TRUE(FolderEntries(real).empty()) << c.name;
    }
}

TEST(LoadFFmpeg, AFolderThatCannotBeMadeIsReportedAndNothingIsLoaded) {
    TempDir home;
    fs::create_directories(home.path() / "data");
    // A regular file named qvsoft, where the folder chain needs a folder, makes creating the
    // folder fail.
    testsupport::WriteFile(home.path() / "data/qvsoft", "a file where the folder should be");
    const ChildResult result = RunChild({"deploy"}, home.path(), home.path() / "data");
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.One("error").rfind(
                  "文件夹创建失败!\\r\\n" + (home.path() / "data/qvsoft/ffmpeg/").string(), 0),
              0u)
        << result.output;
    ExpectNothingLoaded(result);
    // The blocking file keeps its contents.
    EXPECT_EQ(testsupport::ReadFile(home.path() / "data/qvsoft"), "a file where the folder should be");
}

TEST(LoadFFmpeg, AFirstFailureIsRetriedOnceAndWritesOnlyWhatIsNotRecorded) {
    TempDir home;
    const fs::path folder = home.path() / ".local/share/qvsoft/ffmpeg";
    // The third write (the third library) fails as on a full disk; the retry must not write the first two
    // again.
    const ChildResult result = RunChild({"deploy", "--fail-writes=3"}, home.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Only the third name failed, and only once.
    EXPECT_EQ(result.All("failed"), std::vector<std::string>{StoredNames()[2]});
    // The first two libraries were recorded before the failure, so the retry writes the third and
    // those after it, but not the first two again.
    EXPECT_EQ(result.All("write"), StoredNames()) << "each written once";
    ExpectDeployedLibraries(folder);
    EXPECT_EQ(FolderEntries(folder), DeployedEntries());
    ExpectLoadedFrom(result, folder);
    EXPECT_EQ(result.One("deployed"), "1");
}

// A start killed in the middle of writing a library leaves its temporary behind (up to the library's size);
// the next start removes it, but never the temporary of a deployment that is still running beside it.
TEST(LoadFFmpeg, WhatAKilledDeploymentLeftIsRemovedByTheNextButARunningOnesIsKept) {
    TempDir home;
    const fs::path folder = home.path() / ".local/share/qvsoft/ffmpeg";
    // The helper pauses once more than 1 MiB of the first library is written, so its temporary
    // then holds exactly that much.
    constexpr int kWritten = 1 << 20;
    testsupport::PausedChild killed(TUNELAY_STORE_DEPLOY_CHILD,
                                    {"deploy", "--pause-in-write-beyond=" + std::to_string(kWritten)},
                                    ChildEnvironment(home.path(), std::nullopt));
    ASSERT_TRUE(killed.Paused());
    // Temporary names take the form ".<library>.tmp-<pid>-<n>", and the first library's ends in
    // -0.
    const std::string temporary =
        "." + StoredNames().front() + ".tmp-" + std::to_string(killed.Pid()) + "-0"; // the first library's
    // Only the temporary exists: no library is finished and no version file is written yet.
    ASSERT_EQ(FolderEntries(folder), std::set<std::string>{temporary});
    EXPECT_EQ(fs::file_size(folder / temporary), static_cast<uintmax_t>(kWritten));
    // The paused helper holds a flock on its temporary, which marks the file as still being
    // written.
    EXPECT_TRUE(testsupport::HoldsFlock(killed.Pid(), folder / temporary)) << "not marked as being written";

    // A deployment beside it, as a copy that does not share our instance lock would make.
    const ChildResult beside = RunChild({"deploy"}, home.path());
    ASSERT_EQ(beside.exitCode, 0) << beside.output;
    ExpectDeployedLibraries(folder);
    EXPECT_TRUE(fs::exists(folder / temporary)) << "the temporary of a running deployment was removed";

    // Killing the helper releases its flock, but the temporary stays until a later deployment
    // removes it.
    killed.Kill();
    EXPECT_TRUE(fs::exists(folder / temporary));
    const ChildResult next = RunChild({"deploy"}, home.path());
    ASSERT_EQ(next.exitCode, 0) << next.output;
    // The helper run beside it completed the deployment, so the next run only removes the
    // temporary.
    EXPECT_TRUE(next.All("write").empty()) << "an intact folder is not written again";
    EXPECT_EQ(FolderEntries(folder), DeployedEntries());
    ExpectLoadedFrom(next, folder);
}

TEST(LoadFFmpeg, ASecondFailurePassesOutWithItsMessageAndNothingIsLoaded) {
    TempDir home;
    const fs::path folder = home.path() / ".local/share/qvsoft/ffmpeg";
    // Writes 3 and 4 fail: the third library, then its retry.
    const ChildResult result = RunChild({"deploy", "--fail-writes=3,4"}, home.path());
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const std::string third = StoredNames()[2];
    // The third library failed twice, once per attempt.
    EXPECT_EQ(result.All("failed"), (std::vector<std::string>{third, third}));
    // The message is that of the last write error, for the third library's final path.
    EXPECT_EQ(result.One("error"),
              "Cannot create file \"" + (folder / third).string() + "\". No space left on device");
    ExpectNothingLoaded(result);
    // The first two libraries and the version file stay, and no later library was written.
    EXPECT_EQ(FolderEntries(folder),
              (std::set<std::string>{StoredNames()[0], StoredNames()[1], "QvStoreFile.ini"}))
        << "what was written is recorded, and no temporary stays";
}

TEST(LoadFFmpeg, AnEncoderThatHasItsLibrariesGetsNothingWrittenOrLoaded) {
    TempDir home;
    // The helper starts with the libraries already loaded from the build's folder, as an encoder
    // that carries its own would.
    const ChildResult result = RunChild({"preloaded", TUNELAY_FFMPEG_LIBDIR}, home.path());
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The folder is still reported as the one in use, though the check below shows nothing under
    // .local was created.
    EXPECT_EQ(result.One("used"), (home.path() / ".local/share/qvsoft/ffmpeg").string() + "/");
    EXPECT_EQ(result.One("loaded"), "1");
    EXPECT_EQ(result.One("deployed"), "0");
    EXPECT_FALSE(fs::exists(home.path() / ".local")) << "nothing created";
    // Every mapped FFmpeg library came from the build's folder.
    for (const auto& path : result.MappedFFmpeg())
        EXPECT_EQ(path.parent_path(), fs::path(TUNELAY_FFMPEG_LIBDIR)) << path;
}
