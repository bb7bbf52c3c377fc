/*
 * Checks that os::RemoveTree deletes a folder tree without following links out of it, counts a
 * missing path as already gone, and returns false for a file, a linked folder, the home folder,
 * its parents, the root and an empty path. os::IsProtectedFolder must agree on which folders are
 * refused. Each test builds its files in a TempDir, and the home tests set HOME through a
 * ScopedEnv so that the protected folder lies inside that TempDir.
 */
#include "platform/os/SafeDelete.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(RemoveTree, DeletesANestedTreeButNeverWhatLinksPointTo) {
    TempDir dir;
    fs::path outside = dir / "outside";
    fs::create_directories(outside / "deep");
    WriteFile(outside / "precious", "keep");
    WriteFile(outside / "deep" / "more", "keep too");

    fs::path tree = dir / "tree";
    fs::create_directories(tree / "a" / "b" / "c");
    WriteFile(tree / "top", "1");
    WriteFile(tree / "a" / "b" / "c" / "leaf", "2");
    WriteFile(tree / "a" / "readonly", "3");
    // Mode 0400 checks that a read-only file is still removed, since unlinking needs write access
    // only to the folder that holds it.
    chmod((tree / "a" / "readonly").c_str(), 0400);
    fs::create_directory_symlink(outside, tree / "a" / "dirlink");
    fs::create_symlink(outside / "precious", tree / "filelink");
    fs::create_symlink(dir / "nowhere", tree / "a" / "b" / "dangling");
    // A FIFO adds an entry that is neither a file, a folder nor a link.
    mkfifo((tree / "fifo").c_str(), 0600);
    for (int i = 0; i < 300; ++i) // enough entries that deleting while reading can make readdir skip some
        WriteFile(tree / (std::to_string(i) + ".n"), "");

    EXPECT_TRUE(os::RemoveTree(tree.string() + "/"));
    // symlink_status keeps a link left at tree from being followed, so it would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(ReadFile(outside / "precious"), "keep");
    EXPECT_EQ(ReadFile(outside / "deep" / "more"), "keep too");
}

TEST(RemoveTree, MissingFolderCountsAsGone) {
    TempDir dir;
    EXPECT_TRUE(os::RemoveTree((dir / "missing").string()));
    WriteFile(dir / "file", "x");
    // A path below a regular file cannot exist, so it also counts as gone while the file itself
    // stays.
    EXPECT_TRUE(os::RemoveTree((dir / "file" / "sub").string()));
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}

TEST(RemoveTree, RefusesAFileOrALinkedFolderAndLeavesThemAlone) {
    TempDir dir;
    fs::create_directory(dir / "real");
    WriteFile(dir / "real" / "inside", "keep");
    fs::create_directory_symlink(dir / "real", dir / "link");
    WriteFile(dir / "file", "keep");

    for (const std::string& path :
         {(dir / "link").string(), (dir / "link").string() + "/", (dir / "file").string()})
        EXPECT_FALSE(os::RemoveTree(path)) << path;
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "real" / "inside"), "keep");
    EXPECT_EQ(ReadFile(dir / "file"), "keep");
}

TEST(RemoveTree, RefusesTheHomeFolderAndWhatHoldsIt) {
    TempDir dir;
    fs::create_directories(dir / "users" / "me");
    WriteFile(dir / "users" / "me" / "thesis", "keep");
    fs::create_directory_symlink(dir / "users", dir / "alias");
    ScopedEnv env;
    env.Set("HOME", (dir / "users" / "me").string());

    // The home folder by several spellings, and the folders above it.
    const std::string paths[] = {
        (dir / "users" / "me").string(),
        (dir / "users" / "me").string() + "/",
        (dir / "users" / "me" / ".." / "me").string(),
        (dir / "alias" / "me").string(),
        (dir / "users").string(),
        dir.path().string(),
    };
    for (const std::string& path : paths) {
        EXPECT_TRUE(os::IsProtectedFolder(path)) << path;
        EXPECT_FALSE(os::RemoveTree(path)) << path;
    }
    EXPECT_EQ(ReadFile(dir / "users" / "me" / "thesis"), "keep");
    // A sibling of the home folder is an ordinary folder.
    fs::create_directory(dir / "users" / "other");
    EXPECT_FALSE(os::IsProtectedFolder((dir / "users" / "other").string()));
    EXPECT_TRUE(os::RemoveTree((dir / "users" / "other").string()));
}

// The root is only ever asked about, never handed to RemoveTree: a broken guard would wipe the machine.
TEST(RemoveTree, TheRootAndAnEmptyPathAreProtected) {
    TempDir dir;
    ScopedEnv env;
    // HOME points into the TempDir so that the real home folder plays no part in the result.
    env.Set("HOME", dir.path().string());
    for (const char* path : {"", "/", "//", "/.", "/tmp/..", "/./", "///"})
        EXPECT_TRUE(os::IsProtectedFolder(path)) << "'" << path << "'";
    EXPECT_FALSE(os::RemoveTree(""));
}
