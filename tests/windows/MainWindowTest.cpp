// The main window's design, its start (titles, status line, filters, restored values, library loading) and
// its close (saved values), driven headlessly.

#include "tests/windows/MainWindowFixture.h"

#include "platform/ffmpeg/FFEncoder.h"
#include "platform/vcl/Skin.h"
#include "store/FFMpegDll.h"
#include "windows/CutMedia.h"
#include "windows/LinkMedia.h"
#include "windows/about.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

using namespace windowtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Pairs of description and mask, joined by pipes: one pair for all supported types, then one pair
// for each of the eight extensions, so nine pairs in all.
const QString kFilter = QStringLiteral("所有支持类型(*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*.amr)|"
                                       "*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*.amr|"
                                       "*.mp4|*.mp4|*.flv|*.flv|*.avi|*.avi|*.rm|*.rm|*.3gp|*.3gp|"
                                       "*.mp3|*.mp3|*.wav|*.wav|*.amr|*.amr");

// The lines of a text file without their line ends.
QStringList FileLines(const std::string& path) {
    // Splitting on LF and trimming each line also removes a CR, so CRLF files read the same.
    // Removing empty strings drops blank lines and the empty piece after a final line end.
    QStringList lines = QString::fromStdString(ReadFile(path)).split(u'\n');
    for (QString& line : lines)
        line = line.trimmed();
    lines.removeAll(QString());
    return lines;
}

} // namespace

TEST_F(MainWindowTest, OpensCentredAtItsDesignSizeWithTitlesAndStatusLine) {
    Open();
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->windowTitle(), "Tunelay ver:1.12");
    EXPECT_EQ(QCoreApplication::applicationName(), "Tunelay");
    EXPECT_TRUE(form->isWindow());

    // The client area under the menu bar: the request panel on top, the status line at the bottom, the log
    // between them.
    const int menu = form->MainMenu1->geometry().bottom() + 1;
    EXPECT_EQ(form->width(), 775);
    EXPECT_EQ(form->height() - menu, 438);
    EXPECT_EQ(form->RzPanel1->geometry(), QRect(0, menu, 775, 217));
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, form->height() - 25, 775, 25));
    // The log fills what the other two panels leave: 438 - 217 - 25 = 196 pixels high.
    EXPECT_EQ(form->Memo1->geometry(), QRect(0, menu + 217, 775, 438 - 217 - 25));

    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Up to 2 pixels of Manhattan distance are allowed, so a centre that is off by rounding still
    // passes.
    EXPECT_LE((form->frameGeometry().center() - screenCentre).manhattanLength(), 2);

    EXPECT_FALSE(form->Panel1->Caption().isEmpty());
    EXPECT_EQ(form->Panel1->Caption(), TForm1::kStatusLine);
    EXPECT_EQ(form->Panel1->Hint(), form->Panel1->Caption());
    EXPECT_TRUE(form->Memo1->isReadOnly());
    EXPECT_TRUE(form->Memo1->Lines().isEmpty());
    // The start timer must have fired and stopped by the time Open returns.
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
}

TEST_F(MainWindowTest, ControlsSitWhereDesignedWithTheirTextsAndRanges) {
    Open();
    struct Place {
        QWidget* control;
        QRect geometry;
    };
    const Place places[] = {
        {form->RzButtonEdit1, {112, 28, 639, 21}}, {form->RzButtonEdit2, {112, 67, 639, 21}},
        {form->SpinEdit1, {112, 106, 121, 22}},    {form->SpinEdit2, {112, 146, 121, 22}},
        {form->SpeedButton1, {330, 180, 81, 25}},
    };
    for (const Place& place : places) {
        EXPECT_EQ(place.control->parentWidget(), form->RzPanel1) << place.control->objectName().toStdString();
        EXPECT_EQ(place.control->geometry(), place.geometry) << place.control->objectName().toStdString();
    }

    struct Caption {
        TLabel* label;
        QPoint position;
        QString text;
    };
    const Caption captions[] = {
        {form->Label1, {32, 32}, "多媒体文件"},    {form->Label2, {25, 71}, "背景音乐文件"},
        {form->Label3, {25, 111}, "前景音乐音量"}, {form->Label4, {25, 151}, "背景音乐音量"},
        {form->Label6, {236, 111}, "(0-128)"},     {form->Label7, {236, 151}, "(0-128)"},
    };
    for (const Caption& caption : captions) {
        EXPECT_EQ(caption.label->pos(), caption.position) << caption.text.toStdString();
        EXPECT_EQ(caption.label->Caption(), caption.text);
        EXPECT_FALSE(caption.label->autoFillBackground()); // transparent
        // A label whose size matches its size hint shows its whole text, with nothing clipped.
        EXPECT_EQ(caption.label->size(), caption.label->sizeHint())
            << caption.text.toStdString(); // whole text
    }

    EXPECT_EQ(form->SpeedButton1->Caption(), "转换");
    EXPECT_EQ(form->SpeedButton1->focusPolicy(), Qt::NoFocus);
    for (TSpinEdit* spin : {form->SpinEdit1, form->SpinEdit2}) {
        EXPECT_EQ(spin->MinValue(), 0);
        EXPECT_EQ(spin->MaxValue(), 128);
    }
    EXPECT_EQ(form->SpinEdit1->Text(), "128");
    EXPECT_EQ(form->SpinEdit2->Text(), "20");

    // The 13-pixel CJK font, on every control the user sees.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        const QString name =
            QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName();
        EXPECT_EQ(widget->font().family().toStdString(), "AR PL UMing CN") << name.toStdString();
        EXPECT_EQ(widget->font().pixelSize(), 13) << name.toStdString();
    }
}

// The declared order, with the convert button before the volume below it as the state file's keys are.
TEST_F(MainWindowTest, ComponentsAreOwnedInDesignOrderWithTheirTags) {
    Open();
    // The expected order of the form's component list. The test below checks the names and the
    // order together.
    const QStringList names = {"Panel1",
                               "SaveDialog1",
                               "OpenDialog1",
                               "Timer1",
                               "Memo1",
                               "RzPanel1",
                               "SpeedButton1",
                               "SpinEdit2",
                               "Label4",
                               "Label3",
                               "SpinEdit1",
                               "Label2",
                               "RzButtonEdit2",
                               "Label1",
                               "RzButtonEdit1",
                               "FFEncoder1",
                               "MainMenu1",
                               "N1",
                               "N2",
                               "N3",
                               "N7",
                               "SkinData1",
                               "f1",
                               "N8",
                               "N9",
                               "w1",
                               "d1",
                               "Label6",
                               "Label7"};
    QStringList owned;
    for (const TComponentEntry& entry : form->Components()) {
        ASSERT_TRUE(entry.object);
        owned << entry.object->objectName();
        // The convert button and the log carry their own tags, and every other component must have
        // tag 0.
        const int expectedTag = owned.back() == "SpeedButton1" ? 99 : owned.back() == "Memo1" ? 1 : 0;
        EXPECT_EQ(entry.tag, expectedTag) << owned.back().toStdString();
    }
    EXPECT_EQ(owned, names);

    // An unknown name gives TComponentKind::Other, so a missing component fails the kind checks
    // instead of crashing.
    const auto kindOf = [this](const QString& name) {
        for (const TComponentEntry& entry : form->Components())
            if (entry.object->objectName() == name)
                return entry.kind;
        return TComponentKind::Other;
    };
    EXPECT_EQ(kindOf("SpinEdit1"), TComponentKind::SpinEdit);
    EXPECT_EQ(kindOf("RzButtonEdit1"), TComponentKind::ButtonEdit);
    EXPECT_EQ(kindOf("SpeedButton1"), TComponentKind::SpeedButton);
    EXPECT_EQ(kindOf("Memo1"), TComponentKind::Memo);
    EXPECT_EQ(kindOf("SaveDialog1"), TComponentKind::SaveDialog);
    EXPECT_EQ(form->findChild<TFFEncoder*>("FFEncoder1"), form->FFEncoder1);
}

TEST_F(MainWindowTest, MenuTextsAndStates) {
    Open();
    QStringList bar;
    for (QAction* top : form->MainMenu1->actions())
        bar << top->text();
    EXPECT_EQ(bar, (QStringList{"文件", "辅助工具", "帮助"}));

    struct Item {
        QAction* action;
        QMenu* under;
        QString caption;
        bool enabled;
    };
    const Item items[] = {
        {form->N2, form->N1, "退出", true},
        {form->N8, form->f1, "多媒体文件提取音频", true},
        {form->N9, form->f1, "多媒体文件提取视频", true},
        {form->w1, form->f1, "多媒体文件连接", true},
        {form->d1, form->f1, "多媒体文件截取", true},
        {form->N7, form->N3, "关于", true},
    };
    for (const Item& item : items) {
        EXPECT_EQ(item.action->text(), item.caption);
        EXPECT_TRUE(item.under->actions().contains(item.action)) << item.caption.toStdString();
        EXPECT_EQ(item.action->isEnabled(), item.enabled) << item.caption.toStdString();
    }
    // The tools menu holds exactly these four items, in this order.
    EXPECT_EQ(form->f1->actions(), (QList<QAction*>{form->N8, form->N9, form->w1, form->d1}));
    EXPECT_EQ(form->N1->title(), "文件");
    EXPECT_EQ(form->f1->title(), "辅助工具");
    EXPECT_EQ(form->N3->title(), "帮助");
}

TEST_F(MainWindowTest, BothDialogsOfferTheMediaMasksWithMp4AsDefault) {
    Open();
    EXPECT_EQ(form->OpenDialog1->Filter, kFilter);
    EXPECT_EQ(form->SaveDialog1->Filter, kFilter);
    EXPECT_EQ(form->OpenDialog1->DefaultExt, "mp4");
    EXPECT_EQ(form->SaveDialog1->DefaultExt, "mp4");
    // The main window's open dialog takes one file at a time.
    EXPECT_FALSE(form->OpenDialog1->MultiSelect);

    // With no answer queued the scripted dialog cancels, but the request is still recorded, so its
    // filter and parent can be checked.
    form->RzButtonEdit1->Button()->click(); // cancelled
    ASSERT_EQ(ui->openRequests.size(), 1u);
    const QStringList offered = ui->openRequests[0].request.filter.split(";;");
    // The pipe-separated filter arrives as Qt's ";;" list: the all-types entry plus eight single
    // masks gives 9 entries.
    ASSERT_EQ(offered.size(), 9);
    EXPECT_TRUE(offered[0].startsWith("所有支持类型(")) << offered[0].toStdString();
    EXPECT_EQ(ui->openRequests[0].request.defaultExt, "mp4");
    EXPECT_EQ(ui->openRequests[0].parent, form.get());
}

TEST_F(MainWindowTest, FilePickersFillTheirFieldAndACancelChangesNothing) {
    Open();
    for (TRzButtonEdit* field : {form->RzButtonEdit1, form->RzButtonEdit2}) {
        field->SetText("kept");
        // No queued answer counts as a cancel, and the field keeps its text.
        field->Button()->click(); // no answer queued: cancelled
        EXPECT_EQ(field->Text(), "kept");

        // A name with a space and CJK characters shows that the chosen path reaches the field
        // whole.
        ui->openAnswers.push_back({MediaQ("片段 1.mp4")});
        field->Button()->click();
        EXPECT_EQ(field->Text(), MediaQ("片段 1.mp4"));
    }
    EXPECT_EQ(form->RzButtonEdit1->Text(), MediaQ("片段 1.mp4"));
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(MainWindowTest, TabGoesFromTheLogUpThroughTheFields) {
    Open();
    QStringList chain;
    QWidget* widget = form->Memo1;
    // Walks the focus chain from the log and collects the widgets that take Tab focus, are visible
    // and are not internal "qt_" children. The walk stops when it comes back to the log, or after
    // 20 entries so an open chain cannot loop forever.
    do {
        if (widget->focusPolicy() & Qt::TabFocus && widget->isVisibleTo(form.get()) &&
            !widget->objectName().startsWith("qt_"))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != form->Memo1 && chain.size() < 20);
    // Tab moves from the log upward: the volumes first, then the file fields, last row to first.
    EXPECT_EQ(chain, (QStringList{"Memo1", "SpinEdit2", "SpinEdit1", "RzButtonEdit2", "RzButtonEdit1"}));
}

TEST_F(MainWindowTest, ResizingStretchesTheFieldsAndKeepsTheButtonsRelativePlace) {
    Open();
    // The menu's own height is used here, where the earlier layout test used its bottom edge plus
    // one.
    const int menu = form->MainMenu1->height();
    form->resize(975, 600);
    QCoreApplication::processEvents();
    // The window grows 200 pixels wider (975 - 775), and the file fields are anchored on both
    // sides, so 639 becomes 839.
    EXPECT_EQ(form->RzButtonEdit1->geometry(), QRect(112, 28, 839, 21));
    EXPECT_EQ(form->RzButtonEdit2->geometry(), QRect(112, 67, 839, 21));
    EXPECT_EQ(form->SpinEdit1->geometry(), QRect(112, 106, 121, 22)); // not anchored right
    // The button's centre keeps its share of the panel's width: 370 of 775.
    EXPECT_EQ(form->SpeedButton1->geometry(), QRect(370 * 975 / 775 - 40, 180, 81, 25));
    EXPECT_EQ(form->RzPanel1->height(), 217);
    // The status line stays 25 pixels high at the new bottom: 600 - 25 = 575.
    EXPECT_EQ(form->Panel1->geometry(), QRect(0, 575, 975, 25));
    EXPECT_EQ(form->Memo1->geometry(), QRect(0, menu + 217, 975, 600 - 25 - menu - 217));
}

TEST_F(MainWindowTest, TheSkinDressesEverythingButTheConvertButton) {
    Open();
    EXPECT_TRUE(form->SkinData1->Active());
    // The convert button is the one control left unskinned, while the fields, spin boxes, log,
    // status line and menu are all skinned.
    EXPECT_FALSE(TSkinData::IsSkinned(form->SpeedButton1));
    for (QWidget* skinned : std::initializer_list<QWidget*>{form->RzButtonEdit1, form->SpinEdit1, form->Memo1,
                                                            form->Panel1, form->MainMenu1})
        EXPECT_TRUE(TSkinData::IsSkinned(skinned)) << skinned->objectName().toStdString();
}

TEST_F(MainWindowTest, SavedValuesComeBackButNotTheBoundsAndVolumesStayInRange) {
    // The state file's folder is made first, so the file can be written before the window starts.
    fs::create_directories(fs::path(StatePath()).parent_path());
    // The bounds here are to be ignored, 300 and -5 lie outside 0..128, and the Memo1 key is not a
    // key the window restores.
    WriteFile(StatePath(), "[Form1]\nleft=3\ntop=4\nwidth=300\nheight=200\nSpeedButton1=\n"
                           "SpinEdit2=300\nSpinEdit1=-5\nRzButtonEdit2=/音乐/music.mp3\n"
                           "RzButtonEdit1=/视频/media.mp4\nMemo1=not a log\n");
    Open();
    EXPECT_EQ(form->RzButtonEdit1->Text(), "/视频/media.mp4");
    EXPECT_EQ(form->RzButtonEdit2->Text(), "/音乐/music.mp3");
    // Out-of-range volumes are clamped: 300 becomes 128 and -5 becomes 0.
    EXPECT_EQ(form->SpinEdit2->Text(), "128");
    EXPECT_EQ(form->SpinEdit1->Text(), "0");
    EXPECT_EQ(form->width(), 775);
    EXPECT_NE(form->pos(), QPoint(3, 4));
    EXPECT_TRUE(form->Memo1->Lines().isEmpty());
    EXPECT_TRUE(ui->errors.isEmpty());
}

TEST_F(MainWindowTest, ExitSavesTheValuesInTheOrderOfTheDesign) {
    Open();
    form->RzButtonEdit1->SetText("/视频/a.mp4");
    form->RzButtonEdit2->SetText("/音乐/b.mp3");
    form->SpinEdit1->SetText("100");
    form->SpinEdit2->SetText("7");
    form->Memo1->AddLine("a log line");
    const QRect bounds = form->geometry();
    form->N2->trigger(); // 文件 > 退出
    EXPECT_FALSE(form->isVisible());

    const QStringList lines = FileLines(StatePath());
    // A header plus nine keys. The log's text is not saved, although the log was given a line
    // above.
    ASSERT_EQ(lines.size(), 10) << lines.join("|").toStdString();
    EXPECT_EQ(lines[0], "[Form1]");
    const QStringList keys = {"left",      "top",       "width",         "height",       "SpeedButton1",
                              "SpinEdit2", "SpinEdit1", "RzButtonEdit2", "RzButtonEdit1"};
    // Each line must start with its key in design order, with the convert button ahead of the
    // volumes.
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(lines[i + 1].startsWith(keys[i] + "=")) << lines[i + 1].toStdString();
    // The bounds written are the window's own, as the tools' bounds are written and read back.
    EXPECT_EQ(lines.mid(1, 4), (QStringList{QStringLiteral("left=%1").arg(bounds.x()),
                                            QStringLiteral("top=%1").arg(bounds.y()),
                                            QStringLiteral("width=%1").arg(bounds.width()),
                                            QStringLiteral("height=%1").arg(bounds.height())}));
    // The convert button is saved as a key with an empty value.
    EXPECT_EQ(lines[5], "SpeedButton1=");
    EXPECT_EQ(lines[6], "SpinEdit2=7");
    EXPECT_EQ(lines[7], "SpinEdit1=100");
    EXPECT_EQ(lines[8], "RzButtonEdit2=/音乐/b.mp3");
    EXPECT_EQ(lines[9], "RzButtonEdit1=/视频/a.mp4");

    // And the next start shows them again.
    form.reset();
    Open();
    EXPECT_EQ(form->RzButtonEdit1->Text(), "/视频/a.mp4");
    EXPECT_EQ(form->SpinEdit1->Text(), "100");
    EXPECT_EQ(form->SpinEdit2->Text(), "7");
    // The log starts empty even after a saved run.
    EXPECT_TRUE(form->Memo1->Lines().isEmpty());
}

TEST_F(MainWindowTest, AClearedVolumeComesBackCleared) {
    Open();
    form->SpinEdit2->SetText(QString());
    form->N2->trigger();
    form.reset();
    Open();
    // An empty text is saved empty and comes back empty, while Value reads it as 0.
    EXPECT_EQ(form->SpinEdit2->Text(), "");
    EXPECT_EQ(form->SpinEdit2->Value(), 0);
    // The other volume was not touched, so it keeps its design value, 128.
    EXPECT_EQ(form->SpinEdit1->Text(), "128");
}

TEST_F(MainWindowTest, AStateFileThatCannotBeWrittenDoesNotKeepTheWindowOpen) {
    // A folder where the file should be: it can be neither read nor replaced.
    fs::create_directories(StatePath());
    Open();
    form->RzButtonEdit1->SetText("/视频/a.mp4");
    // close must return true: a failed save does not stop the window from closing, and no error or
    // message is shown.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(fs::is_directory(StatePath()));
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
    EXPECT_TRUE(ui->messages.empty());
}

// The start deploys the libraries the program carries and loads them, also when the state file cannot be
// read. Loading is process-wide, so this needs a process in which nothing loaded them yet (ctest runs each
// case in its own).
TEST_F(MainWindowTest, TheStartLoadsTheLibrariesEvenWhenTheStateFileCannotBeRead) {
    // Library loading is process-wide, so a process that loaded them already cannot test the start
    // doing it.
    if (FFmpegLibrariesLoaded())
        GTEST_SKIP() << "the libraries are loaded in this process already";
    fs::create_directories(StatePath());
    // Open(false) skips RequireFFmpeg, so the window's own start must deploy and load the
    // libraries.
    Open(false);
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
    EXPECT_TRUE(form->FFEncoder1->LibrariesLoaded());
    EXPECT_TRUE(store::LibrariesDeployed());
    // The store's index file is written under the private data folder the fixture set up in the
    // temporary directory.
    EXPECT_TRUE(fs::exists(dir / "data" / "qvsoft" / "ffmpeg" / "QvStoreFile.ini"));
}

TEST_F(MainWindowTest, LibrariesThatCannotBeLoadedReachTheErrorBoxAndTheWindowStaysUsable) {
    if (FFmpegLibrariesLoaded())
        GTEST_SKIP() << "the libraries are loaded in this process already";
    // The library folder cannot be made under a plain file.
    WriteFile(dir / "data", "not a folder");
    Open(false);
    ASSERT_EQ(ui->errors.size(), 1);
    EXPECT_FALSE(form->FFEncoder1->LibrariesLoaded());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->isVisible());

    // No second attempt in this run; the window still answers.
    QCoreApplication::processEvents();
    EXPECT_EQ(ui->errors.size(), 1);
    form->RzButtonEdit1->SetText("");
    // With an empty media field, the convert button reports the missing file through a message,
    // not through the error box.
    form->SpeedButton1->click();
    EXPECT_EQ(ui->MessageTexts(), QStringList{"多媒体文件不存在!"});
}

TEST_F(MainWindowTest, ToolItemsOpenTheirWindowsModallyAndTheJoinToolIsKept) {
    Open();
    // Each tool window is modal: a timer looks at the window that is up and closes it.
    struct Seen {
        QWidget* window = nullptr;
        bool modal = false;
    };
    // trigger opens the tool in a modal loop and returns only after the window closes. The
    // zero-delay timer runs inside that loop: it records the active modal widget and then closes
    // it, so seen is filled before trigger returns.
    const auto openAndClose = [](QAction* item) {
        Seen seen;
        QTimer::singleShot(0, [&seen] {
            seen.window = QApplication::activeModalWidget();
            if (seen.window) {
                seen.modal = seen.window->isModal();
                seen.window->close();
            }
        });
        item->trigger();
        return seen;
    };

    const Seen join = openAndClose(form->w1);
    ASSERT_NE(join.window, nullptr);
    EXPECT_EQ(join.window->objectName(), "f_linkMedia");
    EXPECT_TRUE(join.modal);
    ASSERT_NE(f_linkMedia, nullptr);
    EXPECT_EQ(join.window, f_linkMedia);
    // A row added directly lets the reopening show whether the window and its list are kept.
    f_linkMedia->ListBox1->addItem("/a.mp4");
    const Seen joinAgain = openAndClose(form->w1);
    EXPECT_EQ(joinAgain.window, f_linkMedia); // the same window, its list kept
    EXPECT_EQ(f_linkMedia->ListBox1->count(), 1);

    const Seen cut = openAndClose(form->d1);
    ASSERT_NE(cut.window, nullptr);
    EXPECT_EQ(cut.window->objectName(), "f_CutMedia");
    // The cut tool and the about box are freed after each use, which leaves their global pointers
    // null.
    EXPECT_EQ(f_CutMedia, nullptr); // freed after use

    const Seen about = openAndClose(form->N7);
    ASSERT_NE(about.window, nullptr);
    EXPECT_EQ(about.window->objectName(), "f_about");
    EXPECT_EQ(f_about, nullptr);
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();

    // Closing the main window frees the join tool.
    form->N2->trigger();
    EXPECT_EQ(f_linkMedia, nullptr);
}
