// The extract commands of the menu "辅助工具": the sound alone and the picture alone of a media file.

#include "tests/windows/MainWindowFixture.h"

#include <QAction>

using namespace windowtest;
using testsupport::MakeVideo;
using testsupport::ProbeMedia;
using testsupport::ReadFile;

namespace {

// Adds to the main-window fixture one helper that queues both dialog answers and then runs a
// command.
class ExtractCommandsTest : public MainWindowTest {
protected:
    // Runs the command with the two dialogs answering input and output (an empty one cancels).
    void Extract(QAction* command, const std::string& input, const std::string& output) {
        // An empty input queues an empty file list, which the scripted open dialog takes as a
        // cancel. The output answer is queued either way, so it stays unused when the input is
        // cancelled.
        ui->openAnswers.push_back(input.empty() ? QStringList() : QStringList{QString::fromStdString(input)});
        ui->saveAnswers.push_back(QString::fromStdString(output));
        command->trigger();
    }
};

TEST_F(ExtractCommandsTest, EachCommandKeepsOnlyItsKindOfStream) {
    Open();
    const std::string video = Media("clip.mp4");
    MakeVideo(video, 2.0, 160, 120, 25, 440);
    const std::string videoBytes = ReadFile(video);
    struct Case {
        QAction* command;
        const char* output;
        QString done;
        int audio;
        int video;
    };
    // Both commands run on the same generated clip, and each case gives the number of audio and
    // video streams its output must keep.
    const Case cases[] = {
        {form->N8, "sound.mp3", "音频提取完毕!", 1, 0},
        {form->N9, "picture.mp4", "视频提取完毕!", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // Messages from the previous case are dropped, so each case sees only its own done
        // message.
        ui->messages.clear();
        const std::string output = Media(c.output);
        Extract(c.command, video, output);

        EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
        EXPECT_EQ(ui->MessageTexts(), QStringList{c.done});
        // The log holds only this request's three stamped lines, with the output path following
        // the done text directly.
        EXPECT_EQ(LogTexts(form->Memo1),
                  (QStringList{kStart, c.done + QString::fromStdString(output), kEnd}));
        EXPECT_EQ(form->Panel1->Caption(), form->Panel1->Hint());

        const auto probed = ProbeMedia(output);
        ASSERT_TRUE(probed.ok);
        EXPECT_EQ(probed.count("audio"), c.audio);
        EXPECT_EQ(probed.count("video"), c.video);
        // The clip lasts 2 s, so either output must keep that length within 0.15 s.
        EXPECT_NEAR(probed.duration, 2.0, 0.15);
    }
    EXPECT_EQ(ReadFile(video), videoBytes);

    // The sound is the video's own tone.
    const std::vector<int16_t> pcm = testsupport::DecodeAudio(Media("sound.mp3"));
    // The left channel between 0.5 s and 1.5 s must carry the 440 Hz tone at about kFullScale,
    // which is 16383.5, within 10 percent (about 1638).
    EXPECT_NEAR(ToneAt(pcm, 440, 0.5, 1.5), kFullScale, kFullScale * 0.1);
}

TEST_F(ExtractCommandsTest, CancelledDialogsEndTheCommandSilently) {
    Open();
    form->Memo1->AddLine("the last request's line");
    form->Panel1->SetCaption("status before");
    for (QAction* command : {form->N8, form->N9}) {
        // The input dialog cancelled: no output is asked for.
        ui->openRequests.clear();
        ui->saveRequests.clear();
        Extract(command, "", "");
        EXPECT_EQ(ui->openRequests.size(), 1u);
        EXPECT_TRUE(ui->saveRequests.empty());
        // No save dialog opened, so the empty answer queued above was not taken; dropping it
        // leaves only the next call's answer in the queue.
        ui->saveAnswers.clear();

        // The output dialog cancelled.
        Extract(command, Media("any.mp4"), "");
        // The counts carry on from the first call. Two open requests show the second call asked
        // for its input, and one save request shows it then asked for the output.
        EXPECT_EQ(ui->openRequests.size(), 2u);
        EXPECT_EQ(ui->saveRequests.size(), 1u);
    }
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(ui->errors.isEmpty());
    EXPECT_EQ(form->Memo1->Lines(), QStringList{"the last request's line"});
    EXPECT_EQ(form->Panel1->Caption(), "status before");
}

TEST_F(ExtractCommandsTest, TheOperationsOwnCheckFailsThroughTheErrorBox) {
    Open();
    const std::string silent = Media("silent.mp4");
    // The clip is made with 0 as its last argument, and the extract-sound command is expected to
    // refuse it.
    MakeVideo(silent, 1.0, 160, 120, 25, 0);
    const std::string output = Media("sound.mp3");
    Extract(form->N8, silent, output);

    // The error box gets the check's text, then CRLF, then the input path.
    EXPECT_EQ(ui->errors, QStringList{QString::fromStdString("文件中不包含音频!\r\n" + silent)});
    EXPECT_TRUE(ui->messages.empty());
    // The log still opens and closes the request, with no done line between.
    EXPECT_EQ(LogTexts(form->Memo1), (QStringList{kStart, kEnd}));
    EXPECT_EQ(form->Panel1->Caption(), form->Panel1->Hint());
    EXPECT_FALSE(fs::exists(output));
}

} // namespace
