/*
 * Checks the single-instance lock across real processes. The lock file goes in the XDG runtime
 * folder when that folder is private and ours, else in the private data folder. While it is held,
 * any other process, or another InstanceLock in the same process, sees it as held elsewhere. Other
 * starts are made with fork and send their outcome, path, entry in the way and reason back over a
 * pipe. Further tests cover what may already stand at the lock's name, root's leftover lock files
 * met by an ordinary user, and several starts repairing the name at the same moment.
 */
#include "platform/os/InstanceLock.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The lock is the file of this name plus ".lock" in the chosen folder, as LockFile() and
// DataLockFile() spell out.
constexpr const char* kName = "qvsoft_tunelay_1";
// A user without rights to anything of root's: the tests run as root, where file modes refuse nothing.
constexpr uid_t kOtherUser = 65534;

// The numeric values of these cross the pipe in TryInChild as text, so the child and the parent
// read them with the same order.
enum class Outcome { Acquired, HeldElsewhere, Refused };

// Lets gtest print an Outcome by name in failure messages.
std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    return out << (outcome == Outcome::Acquired        ? "acquired"
                   : outcome == Outcome::HeldElsewhere ? "held elsewhere"
                                                       : "refused");
}

struct Report {
    // Refused is the default, so a report the child never filled in counts as a refused start.
    Outcome outcome = Outcome::Refused;
    std::string path;
    std::string inTheWay;
    std::string reason;
};

Report ReportOf(const os::InstanceLock& lock) {
    Report report;
    // Acquired is tested before HeldElsewhere; the check below demands that Refused() is true
    // exactly when neither of the two is.
    report.outcome = lock.Acquired()        ? Outcome::Acquired
                     : lock.HeldElsewhere() ? Outcome::HeldElsewhere
                                            : Outcome::Refused;
    EXPECT_EQ(lock.Refused(), report.outcome == Outcome::Refused);
    report.path = lock.Path();
    report.inTheWay = lock.InTheWay();
    report.reason = lock.Reason();
    return report;
}

// What a second process sees when it tries the lock, running as user when one is given.
Report TryInChild(std::optional<uid_t> user = std::nullopt) {
    // The child writes one report of four lines into this pipe and the parent reads it to the end.
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        // Supplementary groups are dropped and setgid is done before setuid, because after setuid
        // to an unprivileged user the process could no longer change its groups; exit code 3 makes
        // the parent's exit check fail.
        if (user && (setgroups(0, nullptr) != 0 || setgid(*user) != 0 || setuid(*user) != 0))
            _exit(3);
        os::InstanceLock lock(kName);
        const Report report = ReportOf(lock);
        const std::string text = std::to_string(static_cast<int>(report.outcome)) + "\n" + report.path +
                                 "\n" + report.inTheWay + "\n" + report.reason + "\n";
        (void)!write(channel[1], text.data(), text.size());
        // _exit skips the exit handlers and static destructors of the test program copy that fork
        // gave the child.
        _exit(0);
    }
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A failed user switch (exit 3) or a crash in the child shows up here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not report";
    Report report;
    std::istringstream lines(text);
    std::string outcome;
    std::getline(lines, outcome);
    // An empty first line maps to Refused; otherwise the number is the enum value, so "1" is
    // HeldElsewhere. Each field must hold no newline, since every field is read as one line.
    report.outcome = outcome.empty() ? Outcome::Refused : static_cast<Outcome>(std::stoi(outcome));
    std::getline(lines, report.path);
    std::getline(lines, report.inTheWay);
    std::getline(lines, report.reason);
    return report;
}

// A second process that takes the lock and keeps it until released.
class ChildHolder : public testsupport::ForkedHolder {
public:
    // ForkedHolder runs the lambda in another process and holding reports whether the lock was
    // taken; the lock lives as long as the holding call keeps the lambda from returning.
    ChildHolder()
        : ForkedHolder([](const std::function<void(bool)>& holding) {
              os::InstanceLock lock(kName);
              holding(lock.Acquired());
          }) {}
};

// Device and inode identify a file apart from its name, so comparing them tells whether the entry
// at a name was replaced.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

FileId IdOf(const fs::path& path) {
    // lstat identifies a link itself rather than the file it leads to.
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

// A runtime folder of our own and a data folder, each test in a folder of its own.
class LockFolders {
public:
    // The runtime folder gets mode 0700 so it passes as private; XDG_DATA_HOME names a "data"
    // folder that does not exist yet.
    LockFolders() {
        fs::create_directory(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all);
        m_env.Set("XDG_RUNTIME_DIR", Runtime().string());
        m_env.Set("XDG_DATA_HOME", (m_dir / "data").string());
    }
    fs::path Dir() const { return m_dir.path(); }
    fs::path Runtime() const { return m_dir / "run"; }
    fs::path LockFile() const { return Runtime() / "qvsoft_tunelay_1.lock"; }
    fs::path DataLockFile() const { return m_dir / "data" / "qvsoft" / "qvsoft_tunelay_1.lock"; }
    ScopedEnv& Env() { return m_env; }

private:
    // m_dir is declared before m_env, so it is built first, as the constructor needs, and
    // destroyed after the variables are restored.
    TempDir m_dir;
    ScopedEnv m_env;
};

// The lock is taken, in its file, and every other process is kept out while it is held.
void ExpectHeldAndExclusive(const Report& report, const fs::path& lockFile) {
    // The entry in the way and the reason are printed when the lock was not taken.
    EXPECT_EQ(report.outcome, Outcome::Acquired) << report.inTheWay << ": " << report.reason;
    EXPECT_EQ(report.path, lockFile.string());
    // symlink_status makes a link at the name fail this check even when it leads to a regular
    // file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile))) << lockFile;
    const Report second = TryInChild();
    EXPECT_EQ(second.outcome, Outcome::HeldElsewhere) << "two copies would run";
}

} // namespace

TEST(InstanceLock, OneHolderAtATimeAcrossProcesses) {
    LockFolders folders;
    {
        os::InstanceLock first(kName);
        ASSERT_TRUE(first.Acquired());
        EXPECT_FALSE(first.HeldElsewhere());
        EXPECT_FALSE(first.Refused());
        EXPECT_EQ(first.Path(), folders.LockFile().string());
        EXPECT_EQ(TryInChild().outcome, Outcome::HeldElsewhere);
        os::InstanceLock second(kName); // another open of the file: refused like another process
        EXPECT_FALSE(second.Acquired());
        EXPECT_TRUE(second.HeldElsewhere());
    }
    // Both locks of the block are gone here, so a new process must get the lock.
    EXPECT_EQ(TryInChild().outcome, Outcome::Acquired) << "released when the holder goes";

    ChildHolder holder;
    ASSERT_TRUE(holder.Acquired());
    EXPECT_TRUE(os::InstanceLock(kName).HeldElsewhere());
    holder.Release(); // the holding process ends
    EXPECT_TRUE(os::InstanceLock(kName).Acquired());
}

TEST(InstanceLock, FallsBackToThePrivateDataFolder) {
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", (dir / "data").string());
    // Runtime unset and runtime naming a missing folder both fall back to "qvsoft" in the data
    // folder.
    for (const std::optional<std::string>& runtime :
         {std::optional<std::string>(), std::optional<std::string>((dir / "missing").string())}) {
        env.Set("XDG_RUNTIME_DIR", runtime);
        os::InstanceLock lock(kName);
        EXPECT_TRUE(lock.Acquired());
        EXPECT_EQ(lock.Path(), (dir / "data").string() + "/qvsoft/qvsoft_tunelay_1.lock");
        // A lock in the data folder must be just as exclusive.
        EXPECT_EQ(TryInChild().outcome, Outcome::HeldElsewhere);
    }
}

// Whatever stands at the lock's name: repaired and taken when it is ours to repair, else the start is refused
// with the entry and the reason, and nothing of it is touched. In no case can two processes both run.
TEST(InstanceLock, WhatStandsAtTheLocksNameIsRepairedOrRefusesTheStart) {
    // make builds what stands at the name before the start; unchanged checks afterwards that
    // nothing that was not ours was touched.
    struct Situation {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& dir)> make;
        Outcome expected;
        std::string reason; // of a refusal
        std::function<void(const fs::path& lock, const fs::path& dir)> unchanged;
    };
    const auto nothing = [](const fs::path&, const fs::path&) {};
    // Empty or stale files, links and an empty folder are repaired or reused and the lock is
    // taken; a non-empty folder and a FIFO refuse the start with an exact reason.
    const Situation situations[] = {
        {"nothing", nothing, Outcome::Acquired, "", nothing},
        {"the empty lock file a killed start left",
         [](const fs::path& lock, const fs::path&) { WriteFile(lock, ""); }, Outcome::Acquired, "", nothing},
        {"a file with contents that we may open",
         [](const fs::path& lock, const fs::path&) { WriteFile(lock, "someone's notes"); }, Outcome::Acquired,
         "", [](const fs::path& lock, const fs::path&) { EXPECT_EQ(ReadFile(lock), "someone's notes"); }},
        {"a dangling link",
         [](const fs::path& lock, const fs::path& dir) { fs::create_symlink(dir / "victim", lock); },
         Outcome::Acquired, "",
         [](const fs::path&, const fs::path& dir) {
             // Following the link would have created the victim as the lock file.
             EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "victim"))) << "the link was followed";
         }},
        {"a link to a file elsewhere",
         [](const fs::path& lock, const fs::path& dir) {
             WriteFile(dir / "elsewhere", "keep me");
             // The lock is taken but the file the link leads to keeps its contents, so the link is
             // replaced rather than opened through.
             fs::create_symlink(dir / "elsewhere", lock);
         },
         Outcome::Acquired, "",
         [](const fs::path&, const fs::path& dir) { EXPECT_EQ(ReadFile(dir / "elsewhere"), "keep me"); }},
        {"an empty folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         Outcome::Acquired, "", nothing},
        {"a folder with a file in it",
         [](const fs::path& lock, const fs::path&) {
             fs::create_directory(lock);
             WriteFile(lock / "inside", "keep me");
         },
         Outcome::Refused, "是文件夹, 并且不是空的",
         [](const fs::path& lock, const fs::path&) { EXPECT_EQ(ReadFile(lock / "inside"), "keep me"); }},
        {"a FIFO", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
         Outcome::Refused, "不是普通文件",
         [](const fs::path& lock, const fs::path&) { EXPECT_TRUE(fs::is_fifo(lock)); }},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        // Fresh folders for each situation, so nothing one leaves behind meets the next.
        LockFolders folders;
        const fs::path lock = folders.LockFile();
        s.make(lock, folders.Dir());
        // first stays alive through the checks below, so the child tries while the parent's
        // attempt still stands.
        os::InstanceLock first(kName);
        const Report report = ReportOf(first);
        if (s.expected == Outcome::Acquired) {
            ExpectHeldAndExclusive(report, lock);
        } else {
            EXPECT_EQ(report.outcome, s.expected);
            EXPECT_EQ(report.inTheWay, lock.string());
            EXPECT_EQ(report.reason, s.reason);
            // A second start must be refused with the same reason, so a refusal never lets a start
            // run without the lock.
            const Report second = TryInChild();
            EXPECT_EQ(second.outcome, Outcome::Refused) << "a start without the lock";
            EXPECT_EQ(second.reason, s.reason);
        }
        s.unchanged(lock, folders.Dir());
    }
}

// The folder of the lock file is ours alone, or another serves, or the start is refused naming the folder.
TEST(InstanceLock, TheLocksFolderIsOneOnlyWeMayChange) {
    // inDataFolder true means the runtime folder is passed over and the lock is taken in the data
    // folder; false means the start is refused naming the data folder.
    struct Situation {
        const char* what;
        std::function<void(LockFolders&)> make;
        bool inDataFolder; // the lock is taken there; else refused
        std::string reason;
    };
    const Situation situations[] = {
        {"a runtime folder that others may write",
         [](LockFolders& f) { fs::permissions(f.Runtime(), fs::perms::all); }, true, ""},
        {"a runtime folder of another user",
         [](LockFolders& f) { ASSERT_EQ(chown(f.Runtime().c_str(), kOtherUser, kOtherUser), 0); }, true, ""},
        {"no runtime folder and a data folder that others may write",
         [](LockFolders& f) {
             f.Env().Set("XDG_RUNTIME_DIR", std::nullopt);
             fs::create_directories(f.Dir() / "data" / "qvsoft");
             // The data folder is the last choice, so one that others may write refuses the start
             // instead of being used.
             fs::permissions(f.Dir() / "data" / "qvsoft", fs::perms::all);
         },
         false, "其他用户可以写入"},
        {"no runtime folder and a data folder that is a link",
         [](LockFolders& f) {
             f.Env().Set("XDG_RUNTIME_DIR", std::nullopt);
             fs::create_directories(f.Dir() / "data");
             fs::create_directory(f.Dir() / "private");
             fs::permissions(f.Dir() / "private", fs::perms::owner_all);
             // The link is refused even though the folder it leads to is private.
             fs::create_directory_symlink(f.Dir() / "private", f.Dir() / "data" / "qvsoft");
         },
         false, "是符号链接"},
        {"no runtime folder and a data folder that cannot exist",
         [](LockFolders& f) {
             f.Env().Set("XDG_RUNTIME_DIR", std::nullopt);
             // With "data" a file, the "qvsoft" folder cannot be made and the reason is the system
             // message for ENOTDIR.
             WriteFile(f.Dir() / "data", "a file, not a folder");
         },
         false, std::strerror(ENOTDIR)},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        LockFolders folders;
        s.make(folders);
        os::InstanceLock first(kName);
        const Report report = ReportOf(first);
        if (s.inDataFolder) {
            ExpectHeldAndExclusive(report, folders.DataLockFile());
            // The runtime folder that was passed over gets no lock file.
            EXPECT_FALSE(fs::exists(folders.LockFile()));
        } else {
            EXPECT_EQ(report.outcome, Outcome::Refused);
            // Here the entry in the way is the folder, with its trailing slash, not the lock file.
            EXPECT_EQ(report.inTheWay, (folders.Dir() / "data" / "qvsoft").string() + "/");
            EXPECT_EQ(report.reason, s.reason);
            EXPECT_EQ(TryInChild().outcome, Outcome::Refused);
        }
    }
}

// As another user, as a start would be after one as root left its lock file in the user's runtime folder.
TEST(InstanceLock, AFileThatWeCannotOpenIsReplacedOnlyWhenItIsAnUnusedLockFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make files that another user cannot open";
    struct Situation {
        const char* what;
        std::string contents;
        mode_t mode;
        uid_t owner;
        bool heldByRoot;
        Outcome expected;
        std::string reason;
        bool replaced;
    };
    // Root's empty 0600 file, which the user cannot open, is replaced by the user's own 0600 file
    // unless a root copy holds it; root's file with contents is refused; a file the user can open
    // (0644, or its own 0400) is used in place.
    const Situation situations[] = {
        {"root's empty lock file, mode 0600", "", 0600, 0, false, Outcome::Acquired, "", true},
        {"root's empty lock file held by a copy running as root", "", 0600, 0, true, Outcome::HeldElsewhere,
         "", false},
        {"root's file with contents", "root's notes", 0600, 0, false, Outcome::Refused,
         std::string("属于其他用户, ") + std::strerror(EACCES), false},
        {"root's lock file that anyone may read", "", 0644, 0, false, Outcome::Acquired, "", false},
        {"our own lock file, mode 0400", "", 0400, kOtherUser, false, Outcome::Acquired, "", false},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        LockFolders folders;
        // The runtime folder is the other user's; the path above it must let that user through.
        fs::permissions(folders.Dir(), fs::perms::owner_all | fs::perms::others_exec);
        // The runtime folder belonging to kOtherUser makes it that user's private folder.
        ASSERT_EQ(chown(folders.Runtime().c_str(), kOtherUser, kOtherUser), 0);
        const fs::path lock = folders.LockFile();
        WriteFile(lock, s.contents);
        ASSERT_EQ(chown(lock.c_str(), s.owner, s.owner), 0);
        ASSERT_EQ(chmod(lock.c_str(), s.mode), 0);
        // The identity before the start, compared afterwards to tell whether the file was
        // replaced.
        const FileId before = IdOf(lock);
        // Declared outside the if so the descriptor, and its lock, stay open while the child
        // tries.
        os::FileDescriptor rootCopy;
        if (s.heldByRoot) {
            rootCopy = os::FileDescriptor(open(lock.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(flock(rootCopy.Get(), LOCK_EX | LOCK_NB), 0);
        }

        // The child switches to kOtherUser before it builds its lock.
        const Report report = TryInChild(kOtherUser);
        EXPECT_EQ(report.outcome, s.expected) << report.reason;
        EXPECT_EQ(report.reason, s.reason);
        if (s.expected == Outcome::Refused) {
            EXPECT_EQ(report.inTheWay, lock.string());
        }
        struct stat st {};
        ASSERT_EQ(lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (s.replaced) {
            EXPECT_EQ(st.st_uid, kOtherUser) << "the lock file was not made anew";
            // The mask keeps the permission bits, with set-id and sticky, and drops the file-type
            // bits.
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        } else {
            EXPECT_TRUE(IdOf(lock) == before) << "a file that is not ours to replace was replaced";
            EXPECT_EQ(ReadFile(lock), s.contents);
        }
    }
}

// Starts that meet at the lock's name at the same moment, each repairing what stands there: one runs.
TEST(InstanceLock, StartsRepairingAtTheSameMomentLetOnlyOneRun) {
    // One set of folders for all rounds; each round begins with a dangling link at the lock's
    // name.
    LockFolders folders;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // remove_all clears the lock file the previous round left.
        fs::remove_all(folders.LockFile());
        fs::create_symlink(folders.Dir() / "victim", folders.LockFile());
        constexpr int kStarts = 6;
        // One result pipe per child; go releases every child at once and done keeps the winner
        // holding the lock.
        int results[kStarts][2];
        pid_t children[kStarts];
        int go[2], done[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(done), 0);
        for (int i = 0; i < kStarts; ++i) {
            ASSERT_EQ(pipe(results[i]), 0);
            children[i] = fork();
            if (children[i] == 0) {
                // Each child closes its copies of the write ends, or those copies would keep its
                // reads from ever seeing end of file.
                close(go[1]);
                close(done[1]);
                char c;
                (void)!read(go[0], &c, 1); // all start together when the parent closes its end
                os::InstanceLock lock(kName);
                const char outcome = lock.Acquired() ? 'a' : lock.HeldElsewhere() ? 'h' : 'r';
                (void)!write(results[i][1], &outcome, 1);
                (void)!read(done[0], &c, 1); // keeps the lock until every start has tried
                _exit(0);
            }
            // The parent closes each child's write end right after forking it.
            close(results[i][1]);
        }
        close(go[0]);
        // Closing the last write end of go makes every child's read return at once.
        close(go[1]);
        int acquired = 0, held = 0;
        for (int i = 0; i < kStarts; ++i) {
            char outcome = 0;
            // Reading one byte from each child also waits until every start has tried.
            EXPECT_EQ(read(results[i][0], &outcome, 1), 1);
            close(results[i][0]);
            acquired += outcome == 'a';
            held += outcome == 'h';
        }
        // Closing done releases all children, so the winner gives up the lock only after every
        // start has tried.
        close(done[0]);
        close(done[1]);
        for (pid_t child : children)
            waitpid(child, nullptr, 0);
        // Exactly one start runs and every other sees the lock held; none is refused by the repair
        // race.
        EXPECT_EQ(acquired, 1);
        EXPECT_EQ(held, kStarts - 1);
        // No start followed the link, or the victim would exist.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folders.Dir() / "victim")));
    }
}
