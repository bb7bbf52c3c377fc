// The convert request behind the button "转换": its input checks, the routing by the output's extension, the
// log, and real runs on generated media whose outputs are decoded and checked.

#include "tests/windows/MainWindowFixture.h"

#include "windows/CutMedia.h"

#include "media/Files.h"
#include "media/Operations.h"
#include "platform/ffmpeg/FFEncoder.h"

using namespace windowtest;
using testsupport::MakeTone;
using testsupport::MakeVideo;
using testsupport::ProbeMedia;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const QString kAdded = QStringLiteral("背景音乐添加完毕");

class ConvertRequestTest : public MainWindowTest {
protected:
    // A 2 s video with a 440 Hz tone and a 1.2 s 1000 Hz music track.
    void MakeInputs(double videoSeconds = 2.0) {
        video = Media("clip.mp4");
        music = Media("music.mp3");
        MakeVideo(video, videoSeconds, 160, 120, 25, 440);
        MakeTone(music, 1000, 1.2, 44100, 2, kAmplitude);
    }

    void Fill(const std::string& media, const std::string& musicFile) {
        form->RzButtonEdit1->SetText(QString::fromStdString(media));
        form->RzButtonEdit2->SetText(QString::fromStdString(musicFile));
    }

    // Presses "转换" with the save dialog answering output (an empty one cancels).
    void Convert(const std::string& output) {
        ui->saveAnswers.push_back(QString::fromStdString(output));
        form->SpeedButton1->click();
    }

    void ForgetRecords() {
        ui->messages.clear();
        ui->errors.clear();
        ui->saveRequests.clear();
        ui->saveAnswers.clear();
    }

    // Files left in this process's temporary folder.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(GetProcessTempFolder(false), error))
            found.push_back(entry.path().string());
        return found;
    }

    std::string video;
    std::string music;
};

TEST_F(ConvertRequestTest, InputChecksStopBeforeTheDialogWithTheirMessage) {
    Open();
    MakeInputs();
    const std::string empty = Media("empty.mp4");
    WriteFile(empty, "");
    fs::create_directories(Media("folder.mp4"));
    const std::string missing = Media("missing.mp4");
    const std::string padded = " \t" + video + "  ";

    const QString noMedia = QStringLiteral("多媒体文件不存在!");
    const QString noMusic = QStringLiteral("背景音乐文件不存在!");
    struct Case {
        const char* what;
        std::string media;
        std::string music;
        QString message; // empty: the checks pass and the save dialog is asked
    };
    const Case cases[] = {
        {"empty media field", "", music, noMedia},
        {"blanks only", "   ", music, noMedia},
        {"missing media", missing, music, noMedia},
        {"media is a folder", Media("folder.mp4"), music, noMedia},
        {"both missing: the media is named", missing, missing, noMedia},
        {"empty music field", video, "", noMusic},
        {"missing music", video, missing, noMusic},
        {"music is a folder", video, Media("folder.mp4"), noMusic},
        {"a file of 0 bytes passes the window's test", empty, music, QString()},
        {"blanks around the names are trimmed", padded, " " + music + "\t", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetRecords();
        form->Memo1->Clear();
        form->Memo1->AddLine("the last request's line");
        form->Panel1->SetCaption("status before");
        Fill(c.media, c.music);

        Convert(""); // a dialog, if asked, is cancelled

        if (c.message.isEmpty()) {
            EXPECT_TRUE(ui->messages.empty());
            EXPECT_EQ(ui->saveRequests.size(), 1u);
        } else {
            EXPECT_EQ(ui->MessageTexts(), QStringList{c.message});
            EXPECT_EQ(ui->messages[0].caption, "提示");
            EXPECT_TRUE(ui->saveRequests.empty());
        }
        EXPECT_TRUE(ui->errors.isEmpty());
        // Neither a failed check nor a cancelled dialog touches the log or the status line.
        EXPECT_EQ(form->Memo1->Lines(), QStringList{"the last request's line"});
        EXPECT_EQ(form->Panel1->Caption(), "status before");
    }
    EXPECT_EQ(form->RzButtonEdit1->Text().toStdString(), video);
    EXPECT_EQ(form->RzButtonEdit2->Text().toStdString(), music);
}

TEST_F(ConvertRequestTest, AddsTheMusicUnderAVideoAtTheTwoVolumes) {
    Open();
    MakeInputs(3.0);
    const std::string videoBytes = ReadFile(video);
    const std::string musicBytes = ReadFile(music);
    const std::string output = Media("带音乐.mp4");
    Fill(video, music);
    EXPECT_EQ(form->SpinEdit1->Text(), "128");
    EXPECT_EQ(form->SpinEdit2->Text(), "20");

    Convert(output);

    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
    ASSERT_EQ(ui->MessageTexts(), QStringList{"背景音乐添加完毕!"});
    EXPECT_EQ(ui->messages[0].caption, "提示");
    EXPECT_EQ(LogTexts(form->Memo1), (QStringList{kStart, kAdded + QString::fromStdString(output), kEnd}));
    EXPECT_EQ(form->Panel1->Caption(), form->Panel1->Hint());
    ASSERT_EQ(ui->saveRequests.size(), 1u);
    EXPECT_EQ(ui->saveRequests[0].request.defaultExt, "mp4");

    const auto probed = ProbeMedia(output);
    ASSERT_TRUE(probed.ok);
    ASSERT_EQ(probed.count("video"), 1);
    ASSERT_EQ(probed.count("audio"), 1);
    EXPECT_EQ(probed.first("video")->width, 160);
    EXPECT_EQ(probed.first("video")->height, 120);
    EXPECT_NEAR(probed.duration, 3.0, 0.15);

    // The video's own tone at 128/128, the music at 20/128, also after the music ran out and started again.
    const std::vector<int16_t> pcm = testsupport::DecodeAudio(output);
    for (const double from : {0.3, 2.0}) {
        SCOPED_TRACE(from);
        EXPECT_NEAR(ToneAt(pcm, 440, from, from + 0.5), kFullScale, kFullScale * 0.1);
        EXPECT_NEAR(ToneAt(pcm, 1000, from, from + 0.5), kFullScale * 20 / 128, kFullScale * 20 / 128 * 0.12);
    }

    EXPECT_EQ(ReadFile(video), videoBytes);
    EXPECT_EQ(ReadFile(music), musicBytes);
    EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(ConvertRequestTest, TheOutputsExtensionChoosesTheAudioOnlyMixWhateverItsCase) {
    Open();
    MakeInputs();
    struct Case {
        const char* name;
        bool audioOnly;
    };
    const Case cases[] = {
        {"out.mp3", true},  {"OUT.MP3", true},  {"mixed.Wav", true}, {"x.wav", true},
        {"out.mp4", false}, {"out.flv", false}, {"out.avi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetRecords();
        const std::string output = Media(c.name);
        Fill(video, music);
        Convert(output);
        EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
        EXPECT_EQ(ui->MessageTexts(), QStringList{"背景音乐添加完毕!"});

        const auto probed = ProbeMedia(output);
        ASSERT_TRUE(probed.ok);
        EXPECT_EQ(probed.count("audio"), 1);
        EXPECT_EQ(probed.count("video"), c.audioOnly ? 0 : 1);
        EXPECT_NEAR(probed.duration, 2.0, 0.2);
    }
}

TEST_F(ConvertRequestTest, VolumesReachTheMixClampedAndANonNumberCountsAsZero) {
    Open();
    MakeInputs();
    struct Case {
        QString foreground;
        QString background;
        double tone440; // expected share of full scale
        double tone1000;
    };
    // Texts typed and not yet committed (the button takes no focus) can lie outside 0..128.
    const Case cases[] = {
        {"999", "-7", 1.0, 0.0},
        {"", "128", 0.0, 1.0},
        {"64", "300", 0.5, 1.0},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.foreground.toStdString() + " / " + c.background.toStdString());
        ForgetRecords();
        const std::string output = Media("volumes" + std::to_string(run++) + ".wav");
        Fill(video, music);
        form->SpinEdit1->SetText(c.foreground);
        form->SpinEdit2->SetText(c.background);
        Convert(output);
        ASSERT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();

        const std::vector<int16_t> pcm = testsupport::DecodeAudio(output);
        EXPECT_NEAR(ToneAt(pcm, 440, 0.3, 0.8), kFullScale * c.tone440, kFullScale * 0.06);
        EXPECT_NEAR(ToneAt(pcm, 1000, 0.3, 0.8), kFullScale * c.tone1000, kFullScale * 0.06);
    }
}

TEST_F(ConvertRequestTest, AFailedRunShowsTheErrorBoxOnlyAndLogsItsEnd) {
    Open();
    MakeInputs();
    struct Case {
        const char* what;
        std::string media;
        std::string output;
    };
    const std::string empty = Media("empty.mp4");
    WriteFile(empty, "");
    const Case cases[] = {
        {"an output that cannot be written", video, "/proc/no-such-folder/out.mp4"},
        {"a media file of 0 bytes", empty, Media("from-empty.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetRecords();
        Fill(c.media, music);
        Convert(c.output);
        EXPECT_EQ(ui->errors.size(), 1);
        EXPECT_TRUE(ui->messages.empty()) << ui->MessageTexts().join("|").toStdString();
        EXPECT_EQ(LogTexts(form->Memo1), (QStringList{kStart, kEnd}));
        EXPECT_EQ(form->Panel1->Caption(), form->Panel1->Hint());
        EXPECT_FALSE(fs::exists(c.output));
        EXPECT_FALSE(form->RequestActive());
    }
    EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(ConvertRequestTest, AnOutputNamingAnInputIsRefusedAndTheInputKept) {
    Open();
    MakeInputs();
    const std::string videoBytes = ReadFile(video);
    const std::string musicBytes = ReadFile(music);
    for (const std::string& output : {video, music}) {
        SCOPED_TRACE(output);
        ForgetRecords();
        Fill(video, music);
        Convert(output);
        EXPECT_EQ(ui->errors,
                  QStringList{QString::fromStdString("输出文件不能与输入文件相同!\r\n" + output)});
        EXPECT_TRUE(ui->messages.empty());
        EXPECT_EQ(LogTexts(form->Memo1), (QStringList{kStart, kEnd}));
    }
    EXPECT_EQ(ReadFile(video), videoBytes);
    EXPECT_EQ(ReadFile(music), musicBytes);
}

// Helpers that act from inside a running request, when the operation processes events.
class DuringRequest {
public:
    DuringRequest(std::function<bool()> when, std::function<void()> action)
        : m_when(std::move(when)), m_action(std::move(action)) {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_done || !m_when())
                return;
            m_done = true;
            m_timer.stop();
            m_action();
        });
        m_timer.start();
    }
    bool Done() const { return m_done; }

private:
    QTimer m_timer;
    std::function<bool()> m_when;
    std::function<void()> m_action;
    bool m_done = false;
};

TEST_F(ConvertRequestTest, ASecondRequestDuringARunIsRefusedAndTheFirstFinishes) {
    Open();
    MakeInputs(4.0);
    const std::string first = Media("first.mp4");
    const std::string second = Media("second.mp4");
    Fill(video, music);
    DuringRequest press([this] { return TOperationScope::Busy(*form->FFEncoder1); },
                        [this] { form->SpeedButton1->click(); });
    ui->saveAnswers = {QString::fromStdString(first), QString::fromStdString(second)};
    form->SpeedButton1->click();

    ASSERT_TRUE(press.Done());
    EXPECT_EQ(ui->errors, QStringList{"Cannot ClearTasks while working."});
    EXPECT_EQ(ui->MessageTexts(), QStringList{"背景音乐添加完毕!"});
    // The second request cleared the log and logged its own start and end; the first went on.
    EXPECT_EQ(LogTexts(form->Memo1),
              (QStringList{kStart, kEnd, kAdded + QString::fromStdString(first), kEnd}));
    EXPECT_EQ(form->Panel1->Caption(), form->Panel1->Hint());
    EXPECT_FALSE(fs::exists(second));
    const auto probed = ProbeMedia(first);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 4.0, 0.15);
}

TEST_F(ConvertRequestTest, ClosingTheWindowDuringARunStopsItQuietlyAndThenCloses) {
    Open();
    MakeInputs(8.0);
    const std::string output = Media("stopped.mp4");
    Fill(video, music);
    DuringRequest close([this] { return form->FFEncoder1->Running(); }, [this] { form->close(); });
    Convert(output);

    ASSERT_TRUE(close.Done());
    EXPECT_TRUE(WaitUntil([this] { return !form->isVisible(); }));
    EXPECT_FALSE(form->FFEncoder1->Running());
    EXPECT_FALSE(form->RequestActive());
    // No box for a window that is gone; no partial output, no temporary track.
    EXPECT_TRUE(ui->messages.empty()) << ui->MessageTexts().join("|").toStdString();
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(TemporaryFiles().empty());
    // The close went through FormClose once the request was over.
    EXPECT_TRUE(fs::exists(StatePath()));
}

// The road of a hang: the cut tool opened from the menu while music is being added, and a file loaded in it
// just as the mix (the first of the request's two runs) has ended. The load is refused, and closing the main
// window then ends it within seconds.
TEST_F(ConvertRequestTest, AFileLoadedInTheCutToolBetweenTheRunsIsRefusedAndClosingStillEndsTheWindow) {
    Open();
    MakeInputs(4.0);
    const std::string output = Media("closed.mp4");
    Fill(video, music);
    testsupport::AtTheEndOfARun load([this] { return form->FFEncoder1->Running(); },
                                     [this] { return form->FFEncoder1->AllFinished(); },
                                     [this] {
                                         // Once the tool has restored its state.
                                         QTimer::singleShot(100, form.get(), [this] {
                                             ASSERT_NE(f_CutMedia, nullptr);
                                             ASSERT_FALSE(f_CutMedia->Timer1->isActive());
                                             ui->openAnswers.push_back({QString::fromStdString(video)});
                                             f_CutMedia->RzButtonEdit1->Button()->click();
                                             f_CutMedia->close();
                                         });
                                         form->d1->trigger();
                                         form->close();
                                     });
    {
        testsupport::HangGuard guard(120, "the request whose mix had ended when the cut tool loaded a file");
        Convert(output);
        EXPECT_TRUE(WaitUntil([this] { return !form->isVisible(); }, 5000));
    }
    ASSERT_TRUE(load.Done());
    EXPECT_EQ(ui->errors, QStringList{"Cannot ClearTasks while working."});
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->RequestActive());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(TemporaryFiles().empty());
}

} // namespace
