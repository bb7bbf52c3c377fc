// The convert request behind the button "转换": its input checks, the routing by the output's extension, the
// log, and real runs on generated media whose outputs are decoded and checked.

#include "tests/windows/MainWindowFixture.h"

#include "tests/harness/ProgressWindows.h"
#include "tests/harness/RealUi.h"

#include "media/Files.h"
#include "media/Operations.h"
#include "platform/ffmpeg/FFEncoder.h"

#include <QAction>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>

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

    // Notes the name of a window that has opened over the main window, and closes it.
    static void CloseAnOpenedWindow(QStringList& opened) {
        QWidget* window = QApplication::activeModalWidget();
        if (window && window->isVisible() && window != Form1) {
            opened << window->objectName();
            window->close();
        }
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

// A second press of "转换" while a request runs is refused at once, before it asks for a file: its dialog
// would hold back the running request's end, and clearing the log would wipe the running request's lines.
TEST_F(ConvertRequestTest, ASecondRequestDuringARunIsRefusedAtOnceAndTheFirstFinishes) {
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
    EXPECT_EQ(ui->saveRequests.size(), 1u);
    EXPECT_EQ(ui->MessageTexts(), QStringList{"背景音乐添加完毕!"});
    EXPECT_EQ(LogTexts(form->Memo1), (QStringList{kStart, kAdded + QString::fromStdString(first), kEnd}));
    EXPECT_EQ(form->Panel1->Caption(), form->Panel1->Hint());
    EXPECT_FALSE(fs::exists(second));
    const auto probed = ProbeMedia(first);
    ASSERT_TRUE(probed.ok);
    EXPECT_EQ(probed.count("video"), 1);
    EXPECT_EQ(probed.count("audio"), 1);
    EXPECT_NEAR(probed.duration, 4.0, 0.15);
}

// The menu items that open windows or dialogs of their own cannot be used while a request runs: they would
// only be refused, and a window left open above the run would hold back its end. They come back with the
// request's end.
TEST_F(ConvertRequestTest, TheToolsAndTheAboutBoxCannotBeOpenedWhileARequestRuns) {
    Open();
    MakeInputs(3.0);
    const std::string output = Media("with-music.mp4");
    Fill(video, music);
    const std::vector<QAction*> items = {form->N8, form->N9, form->w1, form->d1, form->N7};
    for (QAction* item : items)
        ASSERT_TRUE(item->isEnabled()) << item->objectName().toStdString();

    // Any window that opens is noted and closed, so that the request can end.
    QStringList opened;
    testsupport::Watching user([&opened] { CloseAnOpenedWindow(opened); });
    std::vector<bool> enabledDuringTheRun;
    DuringRequest tryThem([this] { return form->FFEncoder1->Running(); },
                          [&] {
                              for (QAction* item : items) {
                                  enabledDuringTheRun.push_back(item->isEnabled());
                                  item->trigger();
                              }
                          });
    Convert(output);

    ASSERT_TRUE(tryThem.Done());
    EXPECT_EQ(enabledDuringTheRun, std::vector<bool>(items.size(), false));
    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    EXPECT_TRUE(ui->openRequests.empty());
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
    EXPECT_EQ(ui->MessageTexts(), QStringList{"背景音乐添加完毕!"});
    EXPECT_NEAR(ProbeMedia(output).duration, 3.0, 0.15);
    for (QAction* item : items)
        EXPECT_TRUE(item->isEnabled()) << item->objectName().toStdString();
}

// A box or a dialog the user leaves open while a request runs (the refusal of a second "转换", the picker
// of the next media file) holds nothing back: the run ends when its work ends, its progress window closes,
// its temporary track goes and its own box comes, while they are still open; the picker then fills its
// field whenever the user answers it.
TEST_F(ConvertRequestTest, ABoxOrADialogLeftOpenDuringARunDoesNotHoldBackItsEnd) {
    Open();
    MakeInputs(4.0);
    const std::string output = Media("with-music.mp4");
    const std::string next = Media("next.mp4");
    testsupport::WriteFile(next, "the next video");
    Fill(video, music);
    testsupport::RealUiScope realUi;

    bool outputAsked = false;
    QPointer<QMessageBox> refusal;
    QPointer<QFileDialog> picker;
    bool successShown = false;
    testsupport::HeldBackEnd heldBack;
    bool othersOpenAtTheEnd = false;
    bool progressGoneAtTheEnd = false;
    std::vector<std::string> temporaryAtTheEnd{"not seen"};
    bool refusalOnTop = false;
    bool pickerOnTop = false;
    bool meanwhileStarted = false;
    testsupport::Watching user([&] {
        // The request's own save dialog.
        for (QFileDialog* dialog : testsupport::FileDialogsShown()) {
            if (!outputAsked && dialog->acceptMode() == QFileDialog::AcceptSave) {
                outputAsked = true;
                dialog->selectFile(QString::fromStdString(output));
                static_cast<QDialog*>(dialog)->accept();
                return;
            }
        }
        if (QMessageBox* done = testsupport::BoxShowing(QStringLiteral("背景音乐添加完毕!"))) {
            successShown = true;
            othersOpenAtTheEnd = refusal && refusal->isVisible() && picker && picker->isVisible();
            progressGoneAtTheEnd = testsupport::ProgressWindows().isEmpty();
            temporaryAtTheEnd = TemporaryFiles();
            done->button(QMessageBox::Ok)->click();
            return;
        }
        // The runs are over and the request's end does not come: it is held back. The boxes and dialogs
        // are closed, so that the test ends.
        TFFEncoder& encoder = *form->FFEncoder1;
        heldBack.Watch(!successShown && meanwhileStarted && !encoder.Running() && encoder.AllFinished());
    });
    DuringRequest meanwhile([this] { return form->FFEncoder1->Running(); },
                            [&] {
                                meanwhileStarted = true;
                                form->SpeedButton1->click();
                                refusal = testsupport::BoxShowing(
                                    QStringLiteral("Cannot ClearTasks while working."));
                                if (refusal)
                                    refusalOnTop = refusal->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                                form->RzButtonEdit1->Button()->click();
                                const QList<QFileDialog*> dialogs = testsupport::FileDialogsShown();
                                if (!dialogs.isEmpty()) {
                                    picker = dialogs.last();
                                    pickerOnTop = picker->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                                }
                            });
    {
        testsupport::HangGuard guard(120, "the request with a box and a dialog left open");
        form->SpeedButton1->click();
        EXPECT_TRUE(WaitUntil([&] { return !form->RequestActive(); }, 60000));
    }

    ASSERT_TRUE(meanwhile.Done());
    EXPECT_FALSE(heldBack.HeldBack());
    ASSERT_FALSE(refusal.isNull());
    ASSERT_FALSE(picker.isNull());
    EXPECT_TRUE(refusalOnTop);
    EXPECT_TRUE(pickerOnTop);
    EXPECT_TRUE(successShown);
    EXPECT_TRUE(othersOpenAtTheEnd);
    EXPECT_TRUE(progressGoneAtTheEnd);
    EXPECT_TRUE(temporaryAtTheEnd.empty());
    EXPECT_NEAR(ProbeMedia(output).duration, 4.0, 0.15);
    EXPECT_EQ(LogTexts(form->Memo1), (QStringList{kStart, kAdded + QString::fromStdString(output), kEnd}));

    // The user answers the picker now.
    picker->selectFile(QString::fromStdString(next));
    static_cast<QDialog*>(picker.data())->accept();
    EXPECT_EQ(form->RzButtonEdit1->Text().toStdString(), next);
    refusal->button(QMessageBox::Ok)->click();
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

// The road of a hang, found with the cut tool opened from the menu while music was being added and a file
// loaded in it just as the mix (the first of the request's two runs) had ended. Between the two runs the
// tools stay closed and a second request is refused once, without a dialog; closing the main window then
// ends it within seconds, with no output and no temporary track left.
TEST_F(ConvertRequestTest, BetweenTheRunsTheToolsStayClosedARequestIsRefusedAndClosingStillEndsTheWindow) {
    Open();
    MakeInputs(4.0);
    const std::string output = Media("closed.mp4");
    Fill(video, music);
    QStringList opened;
    testsupport::Watching user([&opened] { CloseAnOpenedWindow(opened); });
    testsupport::AtTheEndOfARun between([this] { return form->FFEncoder1->Running(); },
                                        [this] { return form->FFEncoder1->AllFinished(); },
                                        [this] {
                                            form->d1->trigger();
                                            form->SpeedButton1->click();
                                            form->close();
                                        });
    {
        testsupport::HangGuard guard(120, "the request whose mix had ended when the tools were tried");
        Convert(output);
        EXPECT_TRUE(WaitUntil([this] { return !form->isVisible(); }, 5000));
    }
    ASSERT_TRUE(between.Done());
    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    EXPECT_EQ(ui->errors, QStringList{"Cannot ClearTasks while working."});
    EXPECT_EQ(ui->saveRequests.size(), 1u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->RequestActive());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(TemporaryFiles().empty());
}

} // namespace
