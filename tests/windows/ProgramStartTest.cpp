// The real program started as a user starts it: one instance per user, a second start ends at once, a start
// that cannot take the lock says why and runs nothing, and a start removes what killed runs left.

#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/os/ProcessFolder.h"
#include "tests/harness/MappedFiles.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::FolderEntries;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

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
    void Start(ChildProcess& instance) {
        ChildProcess::Options options;
        options.forwardOutput = true;
        ASSERT_TRUE(instance.Start(program.string(), {}, options)) << instance.Error();
        ASSERT_TRUE(WaitFor([&] { return testsupport::HoldsFlock(instance.Pid(), lockFile()); }, 30000));
    }

    fs::path lockFile() const { return dir / "run" / "qvsoft_tunelay_1.lock"; }

    TempDir dir;
    ScopedEnv env;
    fs::path program;
};

TEST_F(ProgramStartTest, ASecondStartEndsAtOnceAndAStartAfterAKilledOneRuns) {
    ChildProcess first;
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
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(testsupport::HoldsFlock(first.Pid(), lockFile()));

    // An instance that ended without releasing anything does not keep the next one out.
    first.Kill();
    ChildProcess third;
    Start(third);
    QThread::msleep(200);
    EXPECT_TRUE(third.Running());
    third.Kill();
}

// Whatever a start as root or a crash left at the lock's name, two copies started together never both run.
TEST_F(ProgramStartTest, TwoCopiesStartedTogetherOverARepairableLockNeverBothRun) {
    struct Situation {
        const char* what;
        std::function<void(const fs::path& lock)> make;
    };
    const Situation situations[] = {
        {"a dangling link", [&](const fs::path& lock) { fs::create_symlink(dir / "nowhere", lock); }},
        {"an empty folder", [](const fs::path& lock) { fs::create_directory(lock); }},
        {"an empty lock file", [](const fs::path& lock) { WriteFile(lock, ""); }},
    };
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.what);
        fs::remove_all(lockFile());
        s.make(lockFile());
        ChildProcess copies[2];
        ChildProcess::Options options;
        options.forwardOutput = true;
        for (ChildProcess& copy : copies)
            ASSERT_TRUE(copy.Start(program.string(), {}, options)) << copy.Error();
        const auto holder = [&]() -> ChildProcess* {
            for (ChildProcess& copy : copies)
                if (testsupport::HoldsFlock(copy.Pid(), lockFile()))
                    return &copy;
            return nullptr;
        };
        ASSERT_TRUE(WaitFor([&] { return holder() != nullptr; }, 30000)) << "no copy holds the lock";
        ChildProcess* running = holder();
        ChildProcess& other = running == &copies[0] ? copies[1] : copies[0];
        EXPECT_TRUE(other.WaitForEnd(20000)) << "two copies run";
        EXPECT_EQ(other.ExitCode(), 0);
        EXPECT_TRUE(running->Running());
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
        for (ChildProcess& copy : copies)
            copy.Kill();
    }
}

// What is in the way and is not ours to remove refuses the start: a box names it and says why, and nothing
// runs (no library is deployed, no temporary folder made), and what was in the way is left as it was.
TEST_F(ProgramStartTest, AStartThatCannotTakeTheLockSaysWhatIsInTheWayAndRunsNothing) {
    fs::create_directory(lockFile());
    WriteFile(lockFile() / "notes", "someone's");
    ChildProcess refused;
    ASSERT_TRUE(refused.Start(program.string(), {})) << refused.Error();
    const std::string message = "程序锁文件不可用!\n" + lockFile().string() + "\n是文件夹, 并且不是空的";
    ASSERT_TRUE(WaitFor(
        [&] {
            refused.ReadFor(20);
            return refused.Output().find(message) != std::string::npos;
        },
        30000))
        << refused.Output();
    // The box waits for its "确定" meanwhile.
    QThread::msleep(500);
    EXPECT_TRUE(refused.Running());
    EXPECT_FALSE(fs::exists(dir / "data" / "qvsoft" / "ffmpeg"));
    EXPECT_FALSE(fs::exists(dir / "app" / "temp_tunelay"));
    EXPECT_EQ(testsupport::ReadFile(lockFile() / "notes"), "someone's");
    refused.Kill();
}

// A start removes what killed runs left: their temporary folders and the temporaries of a deployment killed
// in the middle of a write; a running copy's folder and temporaries stay.
TEST_F(ProgramStartTest, AStartRemovesWhatKilledRunsLeftAndNothingOfARunningCopy) {
    const pid_t dead = [] {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    }();
    const fs::path temp = dir / "app" / "temp_tunelay";
    fs::create_directories(temp / std::to_string(dead));
    fs::permissions(temp, fs::perms::owner_all);
    WriteFile(temp / std::to_string(dead) / "qvsoft_temp_AddMusicToVideo20240101000000_1_0.mp3", "half");
    WriteFile(temp / "qvsoft_temp_IsMediaFile20240101000000_1_0.swf", "loose");
    // A copy that runs beside it (it does not share our lock: another runtime folder) holds its own.
    os::FolderHandle held;
    std::string reason;
    ASSERT_TRUE(os::OpenPrivateFolder(temp.string(), held, reason)) << reason;
    os::ProcessFolder running;
    ASSERT_TRUE(running.Create(held, reason)) << reason;
    WriteFile(fs::path(running.Path()) / "qvsoft_temp_AddMusicToVideo20240101000000_2_0.mp3", "in use");

    const fs::path libraries = dir / "data" / "qvsoft" / "ffmpeg";
    fs::create_directories(libraries);
    fs::permissions(libraries, fs::perms::owner_all);
    const std::string killedWrite = ".libavcodec.so.59.tmp-" + std::to_string(dead) + "-0";
    const std::string runningWrite = ".libavutil.so.57.tmp-" + std::to_string(getpid()) + "-0";
    WriteFile(libraries / killedWrite, std::string(1 << 20, 'x'));
    WriteFile(libraries / runningWrite, "being written");

    ChildProcess started;
    Start(started);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(libraries / "QvStoreFile.ini"); }, 60000));
    EXPECT_EQ(FolderEntries(temp), std::set<std::string>{fs::path(running.Path()).parent_path().filename()});
    EXPECT_EQ(
        testsupport::ReadFile(fs::path(running.Path()) / "qvsoft_temp_AddMusicToVideo20240101000000_2_0.mp3"),
        "in use");
    EXPECT_FALSE(fs::exists(libraries / killedWrite));
    EXPECT_TRUE(fs::exists(libraries / runningWrite));
    started.Kill();
}

} // namespace

// In a process namespace that kept the outer /proc (unshare -p -f), the program's own id names another
// process there. It starts all the same and loads the libraries it deployed, and no other file in their
// place.
TEST_F(ProgramStartTest, StartsAndLoadsItsLibrariesInAProcessNamespaceThatKeptTheOuterProc) {
    const testsupport::CommandResult allowed =
        testsupport::RunCommand("unshare", {"-p", "-f", "true"}, 30000);
    if (allowed.exitCode != 0)
        GTEST_SKIP() << "unshare -p -f is refused here: " << allowed.output;
    ChildProcess wrapper;
    ChildProcess::Options options;
    options.forwardOutput = true;
    ASSERT_TRUE(wrapper.Start("unshare", {"-p", "-f", "--kill-child", program.string()}, options))
        << wrapper.Error();
    // The program is unshare's child; here it has its id of the outer namespace.
    const std::string children =
        "/proc/" + std::to_string(wrapper.Pid()) + "/task/" + std::to_string(wrapper.Pid()) + "/children";
    pid_t pid = 0;
    ASSERT_TRUE(WaitFor([&] { return (std::ifstream(children) >> pid) && pid > 0; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return testsupport::HoldsFlock(pid, lockFile()); }, 30000));

    const fs::path libraries = dir / "data" / "qvsoft" / "ffmpeg";
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    std::set<std::string> deployed;
    const auto mappedLibraries = [&] {
        std::set<std::string> ids;
        for (const testsupport::MappedFile& file : testsupport::MappedFileEntries(maps)) {
            const std::string name = fs::path(file.path).filename().string();
            bool ours = name.rfind("libSDL2-2.0.so", 0) == 0;
            for (const std::string& soname : FFmpegLibraryFileNames())
                ours = ours || name.rfind(soname.substr(0, soname.find(".so.") + 4), 0) == 0;
            if (ours)
                ids.insert(std::to_string(file.device) + ":" + std::to_string(file.inode));
        }
        return ids;
    };
    const size_t count = FFmpegLibraryFileNames().size() + 1; // and SDL
    EXPECT_TRUE(WaitFor(
        [&] {
            deployed.clear();
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(libraries, error)) {
                struct stat info {};
                if (entry.path().filename().string().rfind("lib", 0) == 0 &&
                    stat(entry.path().c_str(), &info) == 0)
                    deployed.insert(std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
            }
            return deployed.size() == count && mappedLibraries().size() == count;
        },
        60000))
        << "deployed " << deployed.size() << ", mapped " << mappedLibraries().size();
    EXPECT_EQ(mappedLibraries(), deployed);
    EXPECT_TRUE(wrapper.Running());
    wrapper.Kill();
}
