// What becomes of the file at an operation's output name. Every operation writes exactly the name it is
// given, and replaces a file there only with a complete new one: a run that fails, is stopped, loses its
// output's folder or is killed leaves the old file byte for byte and nothing beside it, and is never
// reported as done.

#include "media/AddMusic.h"
#include "media/MixAudio.h"
#include "media/Operations.h"
#include "platform/os/SafeDelete.h"
#include "tests/media/OperationFixtures.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

using namespace opfixtures;
using testsupport::FolderEntries;
using testsupport::ModeOf;
using testsupport::OutputFault;
using testsupport::ProbeMedia;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kOld = "the user's old file";

// An operation as a window asks for it, writing to the output it is given.
struct Operation {
    std::string name;
    std::string extension; // of its output
    std::string prefix;    // of its failure messages
    int runs;              // the last one writes the output, those before it a temporary track
    std::function<void(TFFEncoder&, const std::string& output)> run;
    bool video, audio; // what a successful output holds
    double seconds;
};

// The working folder while it lives.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : m_previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

class Outputs : public EncoderTest {
protected:
    std::vector<Operation> AllOperations() {
        const std::string video = media.Video(3, 440);
        const std::string silent = media.Video(3);
        const std::string tone = media.Tone(440, 3);
        const std::string music = media.Tone(1000, 1);
        const std::string convert = "不能进行转换!\r\n";
        return {
            {"cut", ".mp4", convert, 1,
             [=](TFFEncoder& e, const std::string& out) {
                 ConvertMediaFile(e, video, out, 2'000'000, 500'000, kStreamAll, true);
             },
             true, true, 2},
            {"extract audio", ".mp3", convert, 1,
             [=](TFFEncoder& e, const std::string& out) {
                 ConvertMediaFile(e, video, out, 0, 0, kStreamAudioOnly, true);
             },
             false, true, 3},
            {"extract video", ".avi", convert, 1,
             [=](TFFEncoder& e, const std::string& out) {
                 ConvertMediaFile(e, video, out, 0, 0, kStreamVideoOnly, true);
             },
             true, false, 3},
            {"mix", ".mp3", "转换失败!\r\n", 1,
             [=](TFFEncoder& e, const std::string& out) { MixAudioFiles(e, tone, music, out, 128, 20); },
             false, true, 3},
            {"add music", ".mp4", convert, 2,
             [=](TFFEncoder& e, const std::string& out) { AddMusicToMedia(e, video, music, out, 128, 20); },
             true, true, 3},
            {"add music to a silent video", ".mp4", convert, 2,
             [=](TFFEncoder& e, const std::string& out) { AddMusicToMedia(e, silent, music, out, 128, 20); },
             true, true, 3},
            {"join", ".mp4", convert, 1,
             [=](TFFEncoder& e, const std::string& out) {
                 JoinMediaFiles(e, {video, video}, out, 0, kStreamAll, true);
             },
             true, true, 6},
            {"repeat", ".mp3", convert, 1,
             [=](TFFEncoder& e, const std::string& out) {
                 RepeatMediaToLength(e, music, out, 2'500'000, 0, kStreamAll, true);
             },
             false, true, 2.5},
        };
    }

    // Nothing is left beside the output, nor in the program's temporary folder, nor held open: a file
    // without a name takes its room on the disk for as long as it is open.
    static void ExpectOnly(const TempDir& dir, const std::string& output) {
        EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{fs::path(output).filename().string()});
        EXPECT_TRUE(TemporaryFiles().empty());
        EXPECT_TRUE(OpenFilesIn(dir.path()).empty());
    }

    // What this process holds open in folder, as the system names it.
    static std::vector<std::string> OpenFilesIn(const fs::path& folder) {
        std::vector<std::string> open;
        const std::string prefix = folder.string() + "/";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (!error && target.rfind(prefix, 0) == 0)
                open.push_back(target);
        }
        return open;
    }
};

TEST_F(Outputs, ASuccessfulRunReplacesTheOldOutputWholeAndKeepsItsPermissions) {
    for (const Operation& op : AllOperations()) {
        SCOPED_TRACE(op.name);
        TempDir dir;
        const std::string output = (dir / ("out" + op.extension)).string();
        WriteFile(output, kOld);
        chmod(output.c_str(), 0640);
        op.run(encoder, output);
        const auto probed = ProbeMedia(output);
        ASSERT_TRUE(probed.ok);
        EXPECT_EQ(probed.count("video"), op.video ? 1 : 0);
        EXPECT_EQ(probed.count("audio"), op.audio ? 1 : 0);
        EXPECT_NEAR(probed.duration, op.seconds, 0.15);
        EXPECT_EQ(ModeOf(output), 0640u);
        ExpectOnly(dir, output);
    }
}

TEST_F(Outputs, AnOutputNamedThroughALinkGivesTheFileItLeadsToTheNewContents) {
    TempDir dir;
    WriteFile(dir / "real.mp4", kOld);
    fs::create_symlink("real.mp4", dir / "link.mp4");
    ConvertMediaFile(encoder, media.Video(1, 440), (dir / "link.mp4").string(), 0, 0, kStreamAll, true);
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
    EXPECT_NEAR(ProbeMedia(dir / "real.mp4").duration, 1.0, 0.1);
    EXPECT_EQ(FolderEntries(dir.path()), (std::set<std::string>{"link.mp4", "real.mp4"}));
}

TEST_F(Outputs, AFullDiskLeavesTheOldOutputAsItWas) {
    for (const Operation& op : AllOperations()) {
        // Each run of the operation in turn meets the full disk: the temporary track's, then the output's.
        for (int run = 1; run <= op.runs; ++run) {
            SCOPED_TRACE(op.name + ", run " + std::to_string(run));
            TempDir dir;
            const std::string output = (dir / ("out" + op.extension)).string();
            WriteFile(output, kOld);
            std::string message;
            {
                FailingOutputWrite full(run, 4096);
                message = MessageOf([&] { op.run(encoder, output); });
                EXPECT_GT(FailingOutputWrite::FailedWrites(), 0);
            }
            EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
            if (run == op.runs) {
                EXPECT_EQ(message.rfind(op.prefix, 0), 0u) << message;
            }
            EXPECT_EQ(ReadFile(output), kOld);
            ExpectOnly(dir, output);
        }
    }
}

TEST_F(Outputs, AStoppedRunLeavesTheOldOutputAsItWas) {
    for (const Operation& op : AllOperations()) {
        SCOPED_TRACE(op.name);
        TempDir dir;
        const std::string output = (dir / ("out" + op.extension)).string();
        WriteFile(output, kOld);
        // The output's run is held for a moment once its file is open; meanwhile the stop comes, as it does
        // when the main window is closed during a run.
        std::atomic<bool> opened{false};
        OutputFault hold({op.runs,
                          [&] {
                              opened = true;
                              std::this_thread::sleep_for(std::chrono::milliseconds(300));
                          },
                          INT64_MAX,
                          {}});
        QTimer stopper;
        bool stopped = false;
        QObject::connect(&stopper, &QTimer::timeout, [&] {
            if (opened && !stopped) {
                encoder.StopTasks(false);
                stopped = true;
            }
        });
        stopper.start(5);
        EXPECT_EQ(MessageOf([&] { op.run(encoder, output); }), op.prefix + "Stopped");
        EXPECT_TRUE(stopped);
        EXPECT_EQ(ReadFile(output), kOld);
        ExpectOnly(dir, output);
    }
}

TEST_F(Outputs, AnOutputWhoseFolderIsRemovedWhileItIsWrittenFailsAndLeavesNothing) {
    for (const Operation& op : AllOperations()) {
        SCOPED_TRACE(op.name);
        TempDir parent;
        const fs::path folder = parent / "out";
        fs::create_directory(folder);
        const std::string output = (folder / ("out" + op.extension)).string();
        WriteFile(output, kOld);
        OutputFault remove({op.runs, [&] { fs::remove_all(folder); }, INT64_MAX, {}});
        const std::string message = MessageOf([&] { op.run(encoder, output); });
        EXPECT_EQ(message, op.prefix + "Could not put output file '" + output +
                               "' in place: its folder was removed or moved while the file was written");
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(TemporaryFiles().empty());
        EXPECT_TRUE(OpenFilesIn(folder).empty());
    }
}

TEST_F(Outputs, ANameTooLongForTheFileSystemIsRefusedSayingSoBeforeAnythingRuns) {
    int runs = 0;
    QObject::connect(&encoder, &TFFEncoder::Finished, [&] { ++runs; });
    TempDir dir;
    for (const Operation& op : AllOperations()) {
        SCOPED_TRACE(op.name);
        const std::string output = (dir / (std::string(300, 'a') + op.extension)).string();
        EXPECT_EQ(MessageOf([&] { op.run(encoder, output); }),
                  op.prefix + "Could not open output file '" + output + "': File name too long");
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST_F(Outputs, ANameWithABlankAtEitherEndIsThatNameAndNoOther) {
    TempDir dir;
    const std::string video = media.Copy(media.Video(2, 440), "src.mp4");
    const std::string music = media.Copy(media.Tone(1000, 1), "song.mp3");
    fs::copy_file(video, dir / "src.mp4");
    fs::copy_file(music, dir / "song.mp3");
    fs::copy_file(video, dir / "j1.mp4");
    fs::copy_file(video, dir / "j2.mp4");
    WriteFile(dir / "notes.mp3", "notes, not to be touched");
    std::map<std::string, std::string> before;
    for (const std::string& name : FolderEntries(dir.path()))
        before[name] = ReadFile(dir / name);

    // The names are relative to the folder, as a name typed without a folder is.
    InFolder inside(dir.path());
    struct Case {
        const char* name;
        std::function<void()> run;
        std::string written; // "" when the name is refused
        std::string refusal;
    } cases[] = {
        {"add music, output \" src.mp4\"",
         [&] { AddMusicToMedia(encoder, "src.mp4", "song.mp3", " src.mp4", 128, 20); }, " src.mp4", ""},
        {"mix, output \"song.mp3 \"",
         [&] { MixAudioFiles(encoder, "src.mp4", "song.mp3", "song.mp3 ", 128, 20); }, "",
         "转换失败!\r\nUnable to find a suitable output format for 'song.mp3 '"},
        {"join, output \" j1.mp4\"",
         [&] {
             JoinMediaFiles(encoder, {"j1.mp4", "j2.mp4"}, " j1.mp4", 0, kStreamAll, true);
         },
         " j1.mp4", ""},
        {"mix, output \"notes.mp3 \"",
         [&] { MixAudioFiles(encoder, "src.mp4", "song.mp3", "notes.mp3 ", 128, 20); }, "",
         "转换失败!\r\nUnable to find a suitable output format for 'notes.mp3 '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.written.empty()) {
            EXPECT_EQ(MessageOf(c.run), c.refusal);
        } else {
            c.run();
            EXPECT_TRUE(ProbeMedia(dir / c.written).ok);
            fs::remove(dir / c.written);
        }
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(ReadFile(dir / name), bytes) << name;
        EXPECT_EQ(FolderEntries(dir.path()).size(), before.size());
    }
}

// ---- A run killed half-way -----------------------------------------------------------------------------

struct KillCase {
    const char* operation; // of the helper
    std::vector<std::string> inputs;
    std::string extension;
};

TEST_F(Outputs, ARunKilledHalfWayLeavesTheOldOutputAsItWas) {
    const std::string video = media.Video(6, 440);
    const KillCase cases[] = {
        {"cut", {video}, ".mp4"},
        {"mix", {media.Tone(440, 6), media.Tone(1000, 1)}, ".mp3"},
        {"addmusic", {video, media.Tone(1000, 1)}, ".mp4"},
        {"join", {video, video}, ".mp4"},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.operation);
        TempDir dir;
        const std::string output = (dir / ("out" + c.extension)).string();
        WriteFile(output, kOld);
        std::vector<std::string> arguments{c.operation, output};
        arguments.insert(arguments.end(), c.inputs.begin(), c.inputs.end());
        testsupport::ChildProcess child;
        ASSERT_TRUE(child.Start(TUNELAY_MEDIA_OUTPUT_CHILD, arguments)) << child.Error();
        EXPECT_TRUE(child.WaitForOutput("writing", 60000)) << child.Output();
        child.Kill(); // SIGKILL
        EXPECT_TRUE(child.Crashed());
        EXPECT_EQ(ReadFile(output), kOld);
        EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"out" + c.extension});
    }
    // The helper's own temporary folder, as the next start of a program that was killed would find it.
    os::RemoveTree((fs::path(TUNELAY_MEDIA_OUTPUT_CHILD).parent_path() / "temp_media_output_child").string());
}

} // namespace
