/*
 * Checks how the platform layer names and makes its folders. XDG variables count only when
 * absolute, HOME falls back to the password database, and the state, temp and private data folders
 * are decided once between beside-the-exe and the XDG folders. Private folders are created 0700
 * and refused when others could change them, and a held FolderHandle keeps writing into the folder
 * it opened after its name is reused. Each test sets its environment through ScopedEnv and works
 * in a TempDir of its own.
 */
#include "platform/os/Folders.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/ExePath.h"
#include "platform/os/PrivateFolder.h"
#include "platform/os/Tick.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ModeOf;
using testsupport::TempDir;

TEST(ExePath, NamesTheRunningTestProgram) {
    std::string expected = QCoreApplication::applicationFilePath().toStdString();
    EXPECT_EQ(os::ExePath(), expected);
    // ExeDir keeps the trailing slash: rfind finds the last '/' and the +1 includes it, so
    // "/b/test_os" gives "/b/".
    EXPECT_EQ(os::ExeDir(), expected.substr(0, expected.rfind('/') + 1));
    EXPECT_EQ(os::ExeTitle(), "test_os");
}

TEST(Folders, XdgVariablesAreUsedOnlyWhenAbsolute) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    // An absolute value gets exactly one trailing slash whether or not it had one; unset, empty
    // and relative values all fall back to HOME plus ".config".
    const Case cases[] = {
        {"/data/cfg", "/data/cfg/"}, {"/data/cfg/", "/data/cfg/"},         {std::nullopt, "/home/u/.config/"},
        {"", "/home/u/.config/"},    {"relative/cfg", "/home/u/.config/"},
    };
    for (const Case& c : cases) {
        // A fresh ScopedEnv for each case, so every case starts from the same variables.
        ScopedEnv env;
        env.Set("HOME", "/home/u");
        env.Set("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(os::XdgFolder("XDG_CONFIG_HOME", ".config"), c.expected) << c.value.value_or("(unset)");
    }
}

TEST(Folders, HomeFallsBackToThePasswordDatabase) {
    ScopedEnv env;
    // With HOME unset the result must equal pw_dir of the current uid, compared without the
    // trailing slash that XdgFolder adds.
    env.Set("HOME", std::nullopt);
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(os::HomeFolder(), entry->pw_dir);
}

TEST(Folders, BesideTheExeWhenAllowedElseInTheUsersFolders) {
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", (dir / "config").string());
    env.Set("XDG_CACHE_HOME", (dir / "cache").string());
    env.Set("XDG_DATA_HOME", (dir / "data").string());

    os::ResetFolderChoiceForTests(true); // the build folder is writable
    EXPECT_EQ(os::StateFolder(), os::ExeDir());
    // The temp folder is "temp_" plus the exe title, under whichever base was chosen.
    EXPECT_EQ(os::TempFolder(), os::ExeDir() + "temp_test_os/");

    os::ResetFolderChoiceForTests(false);
    // In the XDG case state and temp go under a "tunelay/" subfolder, while private data goes
    // under "qvsoft/" in the data folder.
    EXPECT_EQ(os::StateFolder(), (dir / "config").string() + "/tunelay/");
    EXPECT_EQ(os::TempFolder(), (dir / "cache").string() + "/tunelay/temp_test_os/");
    EXPECT_EQ(os::PrivateDataFolder(), (dir / "data").string() + "/qvsoft/");
    EXPECT_FALSE(fs::exists(dir / "cache")) << "naming a folder must not create it";

    // Decided once: the environment changing later does not move the folders between beside-exe and XDG.
    os::ResetFolderChoiceForTests(true);
    EXPECT_EQ(os::StateFolder(), os::ExeDir());
    // XDG_CONFIG_HOME changes after the choice was made, and StateFolder must stay beside the exe.
    env.Set("XDG_CONFIG_HOME", "/elsewhere");
    EXPECT_EQ(os::StateFolder(), os::ExeDir());
}

TEST(Folders, RuntimeFolderOnlyFromAnAbsoluteVariable) {
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", "/run/user/7");
    // The trailing slash is added here as with the other folders.
    EXPECT_EQ(os::RuntimeFolder(), "/run/user/7/");
    env.Set("XDG_RUNTIME_DIR", "run");
    // A relative value gives an empty string with no fallback, unlike XdgFolder, which falls back
    // to HOME.
    EXPECT_EQ(os::RuntimeFolder(), "");
    env.Set("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(os::RuntimeFolder(), "");
}

TEST(PrivateFolder, CreatesMissingFoldersPrivately) {
    TempDir dir;
    std::string reason;
    fs::path target = dir / "a" / "b" / "c";
    // Every missing level is created, not only the last, and the trailing slash is accepted;
    // reason is filled only when it fails.
    ASSERT_TRUE(os::CreatePrivateFolder(target.string() + "/", reason)) << reason;
    // The intermediate folders must be 0700 too, not only the target.
    for (const fs::path& p : {dir / "a", dir / "a" / "b", target})
        EXPECT_EQ(ModeOf(p), 0700u) << p;
    // Creating again is fine; an existing private folder keeps its contents.
    testsupport::WriteFile(target / "keep", "x");
    EXPECT_TRUE(os::CreatePrivateFolder(target.string(), reason)) << reason;
    EXPECT_EQ(testsupport::ReadFile(target / "keep"), "x");
    // A folder that only its owner can write passes even when others may read it.
    fs::create_directory(dir / "shared");
    chmod((dir / "shared").c_str(), 0755);
    // Only write access for others or a foreign owner fails the check; read and search bits for
    // group and others are allowed.
    EXPECT_TRUE(os::CheckPrivateFolder((dir / "shared").string(), reason)) << reason;
}

TEST(PrivateFolder, RefusesFoldersOthersCouldChange) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    fs::create_directory(dir / "groupw");
    chmod((dir / "groupw").c_str(), 0770);
    fs::create_directory(dir / "otherw");
    // 0703 grants write to others while the group has nothing, so the check must look at the
    // other-write bit on its own.
    chmod((dir / "otherw").c_str(), 0703);
    fs::create_directory(dir / "foreign");
    ASSERT_EQ(chown((dir / "foreign").c_str(), 65534, 65534), 0); // tests run as root: give it to "nobody"
    chmod((dir / "foreign").c_str(), 0700);
    testsupport::WriteFile(dir / "file", "x");

    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {dir / "link", "是符号链接"},         {dir / "link/", "是符号链接"},
        {dir / "groupw", "其他用户可以写入"}, {dir / "otherw", "其他用户可以写入"},
        {dir / "foreign", "属于其他用户"},    {dir / "file", "不是文件夹"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(os::CheckPrivateFolder(c.path.string(), reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        // CreatePrivateFolder refuses the same entries instead of repairing them.
        EXPECT_FALSE(os::CreatePrivateFolder(c.path.string(), reason)) << c.path;
    }
    EXPECT_EQ(ModeOf(dir / "groupw"), 0770u) << "a refused folder is left as it was";
}

TEST(PrivateFolder, AHeldFolderIsTheOneWrittenWhateverHappensToItsName) {
    TempDir dir;
    os::FolderHandle held;
    std::string reason;
    // This overload also hands back an open FolderHandle, whose Path() carries the trailing slash.
    ASSERT_TRUE(os::CreatePrivateFolder((dir / "private").string(), held, reason)) << reason;
    EXPECT_EQ(held.Path(), (dir / "private").string() + "/");

    // Someone who may write the parent moves the folder away and puts another in its place.
    fs::rename(dir / "private", dir / "moved");
    fs::create_directory(dir / "private");
    std::error_code error;
    // The write goes relative to held.Fd(), so it lands in the moved folder and not in the new one
    // that now has the name.
    ASSERT_TRUE(os::WriteFileAtomicAt(held.Fd(), "file", "mine", error)) << error.message();
    EXPECT_EQ(testsupport::ReadFile(dir / "moved" / "file"), "mine");
    EXPECT_EQ(testsupport::FolderEntries(dir / "moved"), std::set<std::string>{"file"})
        << "no temporary stays";
    EXPECT_TRUE(testsupport::FolderEntries(dir / "private").empty());
}

TEST(PrivateFolder, CreationUnderAFileFails) {
    TempDir dir;
    testsupport::WriteFile(dir / "file", "x");
    std::string reason;
    // A regular file in the middle of the path makes creation fail with a reason; the empty path
    // fails as well.
    EXPECT_FALSE(os::CreatePrivateFolder((dir / "file" / "sub").string(), reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(os::CreatePrivateFolder("", reason));
}

TEST(Tick, CountsMillisecondsForward) {
    std::uint32_t start = os::TickCount();
    usleep(30000);
    // TickCount is 32-bit unsigned, so the subtraction gives the right elapsed time even if the
    // counter wraps between the two reads.
    std::uint32_t elapsed = os::TickCount() - start;
    EXPECT_GE(elapsed, 30u);
    // The upper bound catches a unit mistake: counting in microseconds would give about 30000.
    EXPECT_LT(elapsed, 5000u);
}
