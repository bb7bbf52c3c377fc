// The real program started as a user starts it: one instance per user, a second start ends at once.

#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Whether process pid holds an flock on the file at path, as the kernel lists it. Looking, rather than
// trying the lock ourselves, never takes it away from a program that is just starting.
bool HoldsLock(qint64 pid, const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    // A line reads "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    const std::string inode = std::string(":").append(std::to_string(st.st_ino)).append(" ");
    const std::string owner = std::string(" ").append(std::to_string(pid)).append(" ");
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos &&
            line.find(owner) != std::string::npos)
            return true;
    return false;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QThread::msleep(20);
    return done();
}

class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the program in a folder of its own: its state file and temporary folder go beside it.
        fs::create_directories(dir / "app");
        program = dir / "app" / "tunelay";
        fs::copy_file(TUNELAY_PROGRAM, program);
        fs::create_directories(dir / "run");
        fs::permissions(dir / "run", fs::perms::owner_all);
        env.Set("XDG_RUNTIME_DIR", (dir / "run").string());
        env.Set("XDG_DATA_HOME", (dir / "data").string());
        env.Set("XDG_CONFIG_HOME", (dir / "config").string());
        env.Set("XDG_CACHE_HOME", (dir / "cache").string());
        env.Set("HOME", (dir / "home").string());
        env.Set("QT_QPA_PLATFORM", "offscreen");
    }

    // Starts an instance and waits until it holds the instance lock.
    void Start(QProcess& instance) {
        instance.setProgram(QString::fromStdString(program.string()));
        instance.setProcessChannelMode(QProcess::ForwardedChannels);
        instance.start();
        ASSERT_TRUE(instance.waitForStarted());
        ASSERT_TRUE(WaitFor([&] { return HoldsLock(instance.processId(), lockFile()); }, 30000));
    }

    static void Kill(QProcess& instance) {
        ::kill(static_cast<pid_t>(instance.processId()), SIGKILL);
        instance.waitForFinished();
    }

    fs::path lockFile() const { return dir / "run" / "qvsoft_tunelay_1.lock"; }

    TempDir dir;
    ScopedEnv env;
    fs::path program;
};

TEST_F(ProgramStartTest, ASecondStartEndsAtOnceAndAStartAfterAKilledOneRuns) {
    QProcess first;
    Start(first);
    // The first instance comes up fully: its start timer deploys the libraries into the private folder.
    EXPECT_TRUE(
        WaitFor([&] { return fs::exists(dir / "data" / "qvsoft" / "ffmpeg" / "QvStoreFile.ini"); }, 60000));

    // What the running instance keeps in its temporary folder must survive a refused start.
    const fs::path kept = dir / "app" / "temp_tunelay" / "in-use.mp3";
    fs::create_directories(kept.parent_path());
    testsupport::WriteFile(kept, "data of the running instance");

    // A window would keep the process alive until the time-out.
    const testsupport::CommandResult second = testsupport::RunCommand(program.string(), {}, 20000);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(HoldsLock(first.processId(), lockFile()));

    // An instance that ended without releasing anything does not keep the next one out.
    Kill(first);
    QProcess third;
    Start(third);
    QThread::msleep(200);
    EXPECT_EQ(third.state(), QProcess::Running);
    Kill(third);
}

} // namespace
