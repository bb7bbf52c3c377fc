#include "windows/LinkMedia.h"

#include "platform/ffmpeg/FFEncoder.h"
#include "platform/os/Folders.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Skin.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/ProgressWindows.h"
#include "tests/harness/RealUi.h"
#include "tests/harness/ScriptedUi.h"
#include "tests/harness/TestSupport.h"
#include "tests/harness/UserFolders.h"
#include "tests/harness/WindowChecks.h"
#include "tests/windows/MainWindowFixture.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Acts once while the encoder runs, from inside the join's wait.
class DuringRun {
public:
    DuringRun(TFFEncoder& encoder, std::function<void()> action) {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &encoder, action = std::move(action)] {
            if (!encoder.Running())
                return;
            m_timer.stop();
            action();
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class LinkMediaTest : public ::testing::Test {
protected:
    Tf_linkMedia& Open() {
        if (!window)
            window = std::make_unique<Tf_linkMedia>(nullptr, encoder);
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->Timer1->isActive(); }, 5000));
        return *window;
    }

    // The user adds files through the open dialog.
    void Add(const QStringList& files) {
        ui->openAnswers.push_back(files);
        window->SpeedButton1->click();
    }

    QString Status() const { return window->Panel2->Caption(); }

    // The user clicks the row-th file of the list.
    void ClickRow(int row) {
        const QRect rect = window->ListBox1->visualItemRect(window->ListBox1->item(row));
        QTest::mouseClick(window->ListBox1->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    testsupport::TempDir dir;
    testsupport::PrivateUserFolders folders{dir.path()};
    ScriptedUiScope ui;
    TFFEncoder encoder;
    std::unique_ptr<Tf_linkMedia> window;
};

TEST_F(LinkMediaTest, MovesShiftTheSelectedFilesOnePlaceKeepingThemSelected) {
    struct Case {
        QStringList files;
        QStringList selected;
        bool up;
        QStringList expected;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, {"A", "B"}, true, {"B", "A", "C"}},
        {{"A", "B", "C"}, {"B", "C"}, false, {"A", "C", "B"}},
        {{"A", "B", "C", "D", "E"}, {"B", "C"}, true, {"B", "C", "A", "D", "E"}},
        {{"A", "B", "C", "D", "E"}, {"B", "D"}, false, {"A", "C", "B", "E", "D"}},
        {{"A", "B", "C"}, {"A"}, true, {"A", "B", "C"}},
        {{"A", "B", "C"}, {"C"}, false, {"A", "B", "C"}},
        {{"A", "B", "C"}, {}, true, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        window = std::make_unique<Tf_linkMedia>(nullptr, encoder);
        Open();
        Add(c.files);
        for (int i = 0; i < window->ListBox1->count(); ++i)
            window->ListBox1->item(i)->setSelected(c.selected.contains(window->ListBox1->item(i)->text()));
        const QString status = Status();

        (c.up ? window->SpeedButton3 : window->SpeedButton4)->click();

        EXPECT_EQ(window->Files(), c.expected) << c.files.join(",").toStdString() << (c.up ? " up" : " down");
        QStringList selected;
        for (int i = 0; i < window->ListBox1->count(); ++i)
            if (window->ListBox1->item(i)->isSelected())
                selected << window->ListBox1->item(i)->text();
        selected.sort();
        QStringList wanted = c.selected;
        wanted.sort();
        EXPECT_EQ(selected, wanted) << c.files.join(",").toStdString();
        EXPECT_EQ(Status(), status); // a move does not refresh the status line
    }
}

TEST_F(LinkMediaTest, StatusLineCountsTheFilesAndNamesTheCurrentOne) {
    Open();
    EXPECT_EQ(Status(), "");
    // Remove, up and down do nothing on an empty list.
    window->SpeedButton2->click();
    window->SpeedButton3->click();
    window->SpeedButton4->click();
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(window->ListBox1->count(), 0);

    Add({"/m/a.mp4", "/m/b.mp4", "/m/c.mp4"});
    EXPECT_EQ(Status(), "共3个文件,当前1个");
    // The first file becomes current without being selected.
    EXPECT_EQ(window->ListBox1->currentRow(), 0);
    EXPECT_TRUE(window->ListBox1->selectedItems().isEmpty());

    ClickRow(1);
    EXPECT_EQ(Status(), "共3个文件,当前2个");
    // The same file twice stands twice.
    Add({"/m/a.mp4"});
    EXPECT_EQ(window->Files(), (QStringList{"/m/a.mp4", "/m/b.mp4", "/m/c.mp4", "/m/a.mp4"}));
    EXPECT_EQ(Status(), "共4个文件,当前2个");

    // Remove takes the current file only, whatever else is selected.
    window->ListBox1->item(3)->setSelected(true);
    window->SpeedButton2->click();
    EXPECT_EQ(window->Files(), (QStringList{"/m/a.mp4", "/m/c.mp4", "/m/a.mp4"}));
    // The file after it takes its place as the current one.
    EXPECT_EQ(Status(), "共3个文件,当前2个");
    window->SpeedButton2->click();
    EXPECT_EQ(window->Files(), (QStringList{"/m/a.mp4", "/m/a.mp4"}));
    EXPECT_EQ(Status(), "共2个文件,当前2个");

    // A cancelled dialog adds nothing.
    window->SpeedButton1->click();
    EXPECT_EQ(window->ListBox1->count(), 2);

    window->SpeedButton2->click();
    EXPECT_EQ(Status(), "共1个文件,当前1个");
    window->SpeedButton2->click();
    EXPECT_EQ(window->ListBox1->count(), 0);
    EXPECT_EQ(Status(), "共0个文件");
    EXPECT_TRUE(ui->errors.isEmpty());
}

TEST_F(LinkMediaTest, JoinWithAnEmptyListOpensNoDialog) {
    Open();
    window->SpeedButton6->click();
    EXPECT_TRUE(ui->saveRequests.empty());
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(ui->errors.isEmpty());
}

TEST_F(LinkMediaTest, JoinWritesTheFilesInListOrderWithTheChosenStreams) {
    testsupport::RequireFFmpeg();
    const fs::path first = dir / "first.mp4";
    const fs::path second = dir / "second.mp4";
    testsupport::MakeVideo(first, 1.5, 160, 120, 25, 440);
    testsupport::MakeVideo(second, 1.0, 160, 120, 25, 1000);
    Open();
    Add({Q(first.string()), Q(second.string())});

    struct Case {
        int type;
        std::string output;
        int videoStreams, audioStreams;
    };
    const Case cases[] = {{0, "joined.mp4", 1, 1}, {1, "sound.mp4", 0, 1}};
    for (const Case& c : cases) {
        window->RadioGroup1->Item(c.type)->click();
        const QString output = Q((dir / c.output).string());
        ui->messages.clear();
        ui->saveAnswers.push_back(output);
        window->SpeedButton6->click();

        ASSERT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
        EXPECT_EQ(Status(), "连接成功!" + output);
        EXPECT_EQ(ui->MessageTexts(), QStringList{"连接成功!" + output});
        const testsupport::ProbedMedia probed = testsupport::ProbeMedia(dir / c.output);
        ASSERT_TRUE(probed.ok);
        EXPECT_NEAR(probed.duration, 2.5, 0.2) << c.output;
        EXPECT_EQ(probed.count("video"), c.videoStreams) << c.output;
        EXPECT_EQ(probed.count("audio"), c.audioStreams) << c.output;
    }
    // In list order: the 440 Hz file first, the 1000 Hz one after it.
    const auto sound = testsupport::DecodeAudio(dir / "joined.mp4");
    const auto left = testsupport::Channel(sound, 2, 0);
    ASSERT_GT(left.size(), 2.3 * 44100);
    EXPECT_GT(testsupport::ToneAmplitude(left, 44100, 440, 44100 / 4, 44100 / 2), 5000);
    EXPECT_LT(testsupport::ToneAmplitude(left, 44100, 1000, 44100 / 4, 44100 / 2), 1000);
    EXPECT_GT(testsupport::ToneAmplitude(left, 44100, 1000, 44100 * 17 / 10, 44100 / 2), 5000);
    EXPECT_EQ(ui->saveRequests.front().request.defaultExt, "mp4");
}

TEST_F(LinkMediaTest, AFailedJoinShowsTheErrorAndKeepsTheStatusLine) {
    testsupport::RequireFFmpeg();
    const fs::path video = dir / "video.mp4";
    testsupport::MakeVideo(video, 1.0);
    const fs::path junk = dir / "junk.mp4";
    testsupport::WriteFile(junk, "");
    Open();
    Add({Q(video.string()), Q(junk.string())});
    const QString status = Status();
    ui->saveAnswers.push_back(Q((dir / "out.mp4").string()));
    window->SpeedButton6->click();
    EXPECT_EQ(ui->errors, QStringList{"文件不是有效的多媒体文件!\r\n" + Q(junk.string())});
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(Status(), status);
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));

    // An output that is one of the files is refused and the file stays whole.
    const std::string before = testsupport::ReadFile(video);
    ui->errors.clear();
    ui->saveAnswers.push_back(Q(video.string()));
    window->SpeedButton6->click();
    EXPECT_EQ(ui->errors, QStringList{"输出文件不能与输入文件相同!\r\n" + Q(video.string())});
    EXPECT_EQ(testsupport::ReadFile(video), before);
}

// While a join runs, files can still be added (the join keeps the list it was given), and a second join is
// refused at once, before it asks for an output: a dialog left open would hold back the running join's end.
TEST_F(LinkMediaTest, DuringAJoinFilesCanBeAddedAndASecondJoinIsRefusedBeforeItsDialog) {
    testsupport::RequireFFmpeg();
    const fs::path first = dir / "first.mp4";
    const fs::path second = dir / "second.mp4";
    testsupport::MakeVideo(first, 1.5, 160, 120, 25, 440);
    testsupport::MakeVideo(second, 1.0, 160, 120, 25, 1000);
    Open();
    Add({Q(first.string()), Q(second.string())});

    const QString output = Q((dir / "joined.mp4").string());
    testsupport::AtTheEndOfARun meanwhile([this] { return encoder.Running(); },
                                          [this] { return encoder.AllFinished(); },
                                          [this, &first] {
                                              Add({Q(first.string())});
                                              window->SpeedButton6->click();
                                          });
    ui->saveAnswers = {output, Q((dir / "second-join.mp4").string())};
    window->SpeedButton6->click();

    ASSERT_TRUE(meanwhile.Done());
    EXPECT_EQ(ui->errors, QStringList{"Cannot ClearTasks while working."});
    EXPECT_EQ(ui->saveRequests.size(), 1u);
    EXPECT_EQ(window->Files().size(), 3);
    EXPECT_EQ(ui->MessageTexts(), QStringList{"连接成功!" + output});
    EXPECT_EQ(Status(), "连接成功!" + output);
    EXPECT_NEAR(testsupport::ProbeMedia(dir / "joined.mp4").duration, 2.5, 0.2);
    EXPECT_FALSE(fs::exists(dir / "second-join.mp4"));
}

// The tool open before its join: a file dialog and a box the user leaves open while the join runs (adding
// the next files, a second join) hold nothing back. The join ends when its work ends, with its progress
// window closed and its own box shown while they are still open; the files chosen later join the list.
TEST_F(LinkMediaTest, ADialogOrABoxLeftOpenDuringTheJoinDoesNotHoldBackItsEnd) {
    testsupport::RequireFFmpeg();
    const fs::path first = dir / "first.mp4";
    const fs::path second = dir / "second.mp4";
    testsupport::MakeVideo(first, 2.0, 160, 120, 25, 440);
    testsupport::MakeVideo(second, 2.0, 160, 120, 25, 1000);
    Open();
    Add({Q(first.string()), Q(second.string())});
    const QString output = Q((dir / "joined.mp4").string());
    testsupport::RealUiScope realUi;

    bool outputAsked = false;
    QPointer<QFileDialog> picker;
    QPointer<QMessageBox> refusal;
    bool meanwhileStarted = false;
    bool successShown = false;
    bool othersOpenAtTheEnd = false;
    bool progressGoneAtTheEnd = false;
    testsupport::HeldBackEnd heldBack;
    testsupport::Watching user([&] {
        for (QFileDialog* dialog : testsupport::FileDialogsShown()) {
            if (!outputAsked && dialog->acceptMode() == QFileDialog::AcceptSave) {
                outputAsked = true;
                dialog->selectFile(output);
                static_cast<QDialog*>(dialog)->accept();
                return;
            }
        }
        if (QMessageBox* done = testsupport::BoxShowing("连接成功!" + output)) {
            successShown = true;
            othersOpenAtTheEnd = picker && picker->isVisible() && refusal && refusal->isVisible();
            progressGoneAtTheEnd = testsupport::ProgressWindows().isEmpty();
            done->button(QMessageBox::Ok)->click();
            return;
        }
        // The run is over and the join's end does not come: it is held back. Everything is closed, so that
        // the test ends.
        heldBack.Watch(!successShown && meanwhileStarted && !encoder.Running() && encoder.AllFinished());
    });
    DuringRun meanwhile(encoder, [&] {
        meanwhileStarted = true;
        window->SpeedButton1->click();
        const QList<QFileDialog*> dialogs = testsupport::FileDialogsShown();
        if (!dialogs.isEmpty())
            picker = dialogs.last();
        window->SpeedButton6->click();
        refusal = testsupport::BoxShowing(QStringLiteral("Cannot ClearTasks while working."));
    });
    {
        testsupport::HangGuard guard(120, "the join with a dialog and a box left open");
        window->SpeedButton6->click();
    }

    EXPECT_FALSE(heldBack.HeldBack());
    ASSERT_FALSE(picker.isNull());
    ASSERT_FALSE(refusal.isNull());
    EXPECT_TRUE(successShown);
    EXPECT_TRUE(othersOpenAtTheEnd);
    EXPECT_TRUE(progressGoneAtTheEnd);
    EXPECT_NEAR(testsupport::ProbeMedia(dir / "joined.mp4").duration, 4.0, 0.2);

    picker->selectFile(Q(first.string()));
    static_cast<QDialog*>(picker.data())->accept();
    EXPECT_EQ(window->Files(), (QStringList{Q(first.string()), Q(second.string()), Q(first.string())}));
    EXPECT_EQ(Status(), "共3个文件,当前1个");
}

TEST_F(LinkMediaTest, TheWindowKeepsItsListAndBringsBackTheOutputType) {
    Open();
    Add({"/m/a.mp4", "/m/b.mp4"});
    window->RadioGroup1->Item(2)->click();
    window->SpeedButton5->click(); // close
    EXPECT_FALSE(window->isVisible());

    // Shown again in the same run: the list is still there.
    window->RadioGroup1->Item(0)->click();
    Open();
    EXPECT_EQ(window->Files(), (QStringList{"/m/a.mp4", "/m/b.mp4"}));
    EXPECT_EQ(window->RadioGroup1->ItemIndex(), 2);
    window->close();

    // The next run starts with an empty list and the saved output type.
    window.reset();
    Open();
    EXPECT_EQ(window->ListBox1->count(), 0);
    EXPECT_EQ(window->RadioGroup1->ItemIndex(), 2);
    EXPECT_EQ(window->OpenDialog1->MultiSelect, true);
}

TEST_F(LinkMediaTest, ReopensExactlyAsItClosed) {
    Open();
    const QRect bounds(30, 40, 600, 350);
    window->setGeometry(bounds);
    for (int reopening = 0; reopening < 3; ++reopening) {
        window->SpeedButton5->click();
        if (reopening == 2)
            window.reset(); // the next run of the program
        Open();
        EXPECT_EQ(window->geometry(), bounds) << reopening;
    }
}

// The region of a drawn button where its picture is: the pixels inside its border that stand out from the
// button's face. Also tells whether any of them has a colour.
struct PictureShown {
    QRect bounds;
    bool coloured = false;
};

PictureShown PictureOf(QWidget* button) {
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb face = image.pixel(3, image.height() / 2);
    PictureShown shown;
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int distance = std::abs(qRed(pixel) - qRed(face)) + std::abs(qGreen(pixel) - qGreen(face)) +
                                 std::abs(qBlue(pixel) - qBlue(face));
            if (distance < 60)
                continue;
            shown.bounds |= QRect(x, y, 1, 1);
            const int high = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            shown.coloured = shown.coloured || high - low > 40;
        }
    }
    return shown;
}

// The buttons as the menu opens the tool over the skinned main window: each shows its own picture at the
// button's size, in colour, and greyed while disabled.
class LinkMediaFromTheMenu : public windowtest::MainWindowTest {};

TEST_F(LinkMediaFromTheMenu, EachButtonShowsItsPictureWholeAndGreyedWhenDisabled) {
    Open();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(f_linkMedia, nullptr);
        Tf_linkMedia& window = *f_linkMedia;
        const auto close = qScopeGuard([&window] { window.SpeedButton5->click(); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(TSkinData::IsSkinned(window.SpeedButton1));
        EXPECT_EQ(testsupport::ClippedTexts(&window), "");

        std::vector<QImage> pictures;
        for (TSpeedButton* button : {window.SpeedButton1, window.SpeedButton2, window.SpeedButton3,
                                     window.SpeedButton4, window.SpeedButton6, window.SpeedButton5}) {
            const std::string name = button->objectName().toStdString();
            // Drawn on the whole 16-pixel square: its long side spans at least 14 pixels.
            const PictureShown shown = PictureOf(button);
            EXPECT_GE(std::max(shown.bounds.width(), shown.bounds.height()), 14) << name;
            EXPECT_GE(std::min(shown.bounds.width(), shown.bounds.height()), 10) << name;
            EXPECT_TRUE(shown.coloured) << name;
            pictures.push_back(button->grab().toImage());

            button->setEnabled(false);
            const PictureShown greyed = PictureOf(button);
            button->setEnabled(true);
            EXPECT_GE(std::max(greyed.bounds.width(), greyed.bounds.height()), 14) << name;
            EXPECT_FALSE(greyed.coloured) << name;
        }
        // Six different pictures.
        for (size_t i = 0; i < pictures.size(); ++i)
            for (size_t j = i + 1; j < pictures.size(); ++j)
                EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
        checked = true;
    });
    form->w1->trigger();
    EXPECT_TRUE(checked);
}

} // namespace
