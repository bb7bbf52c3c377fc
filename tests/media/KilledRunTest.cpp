// Copies of the engine in processes of their own, killed in the middle of a run as a user's kill or a crash
// ends one: the next start removes what the killed run left, and nothing of a copy that still runs.

#include "tests/harness/TestSupport.h"
#include "tests/media/OperationFixtures.h"

#include <gtest/gtest.h>

#include <regex>

namespace fs = std::filesystem;
using testsupport::FolderEntries;
using testsupport::PausedChild;
using testsupport::TempDir;

namespace {

constexpr int kWritten = 16 * 1024; // of the temporary track, when the run is killed

class KilledRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of the helper in a folder of its own: its temporary folder is beside it, as the program's
        // is.
        fs::create_directory(dir / "app");
        program = dir / "app" / "run_child";
        fs::copy_file(TUNELAY_MEDIA_RUN_CHILD, program);
        environment = testsupport::EnvironmentWith({"QT_QPA_PLATFORM=offscreen"});
    }

    std::unique_ptr<PausedChild> KilledInTheTrack() {
        const std::string output = (dir / ("out" + std::to_string(++outputs) + ".mp4")).string();
        return std::make_unique<PausedChild>(program.string(),
                                             std::vector<std::string>{"add-music", media.Video(4, 440),
                                                                      media.Tone(1000, 4), output,
                                                                      std::to_string(kWritten)},
                                             environment);
    }

    // The temporary track of the run in process pid, in that process's own folder.
    fs::path TrackOf(qint64 pid) const {
        const fs::path own = TempFolder() / std::to_string(pid);
        const std::regex name("qvsoft_temp_AddMusicToVideo\\d{14}_" + std::to_string(pid) + "_0\\.mp3");
        for (const std::string& entry : FolderEntries(own))
            if (std::regex_match(entry, name))
                return own / entry;
        ADD_FAILURE() << "no temporary track in " << own;
        return {};
    }

    fs::path TempFolder() const { return dir / "app" / "temp_run_child"; }

    // Starts the engine in a new process and waits until its start-up is done.
    void Start(testsupport::ChildProcess& process) {
        testsupport::ChildProcess::Options options;
        options.environment = &environment;
        options.inputPipe = true;
        ASSERT_TRUE(process.Start(program.string(), {"start"}, options)) << process.Error();
        ASSERT_TRUE(process.WaitForOutput("started\n", 60000)) << process.Output();
    }

    // Ends a started engine as the program ends: its shut-down runs.
    static void Stop(testsupport::ChildProcess& process) {
        process.CloseInput();
        ASSERT_TRUE(process.WaitForEnd(60000));
        EXPECT_EQ(process.ExitCode(), 0) << process.Output();
    }

    TempDir dir;
    fs::path program;
    std::vector<std::string> environment;
    opfixtures::Media media;
    int outputs = 0;
};

TEST_F(KilledRun, TheNextStartRemovesTheTrackOfAKilledRunAndKeepsThatOfARunningOne) {
    std::unique_ptr<PausedChild> killed = KilledInTheTrack();
    ASSERT_TRUE(killed->Paused()) << killed->Output();
    const qint64 killedPid = killed->Pid();
    const fs::path killedTrack = TrackOf(killedPid);
    // The track's name is taken when the run starts; what is written goes to it only once it is complete.
    EXPECT_TRUE(fs::exists(killedTrack));
    std::unique_ptr<PausedChild> running = KilledInTheTrack();
    ASSERT_TRUE(running->Paused()) << running->Output();
    const fs::path runningTrack = TrackOf(running->Pid());
    killed->Kill();

    testsupport::ChildProcess next;
    Start(next);
    EXPECT_FALSE(fs::exists(killedTrack.parent_path())) << "the killed run's track stays";
    EXPECT_TRUE(fs::exists(runningTrack)) << "a running copy's track went";

    // Its shut-down takes what is its own, and leaves the running copy's.
    Stop(next);
    EXPECT_EQ(FolderEntries(TempFolder()), std::set<std::string>{std::to_string(running->Pid())});
    EXPECT_TRUE(fs::exists(runningTrack));

    // A run killed while it wrote its form state at the end left the write's temporary beside it.
    running->Kill();
    const fs::path stateWrite = dir / "app" / (".run_child.ini.tmp-" + std::to_string(killedPid) + "-0");
    testsupport::WriteFile(stateWrite, "[Form1]\n");
    testsupport::ChildProcess last;
    Start(last);
    Stop(last);
    EXPECT_FALSE(fs::exists(TempFolder())) << "what the killed runs left, and the folder, stay";
    EXPECT_FALSE(fs::exists(stateWrite));
}

} // namespace
