/*
 * Tests the UI services layer: turning "description|masks" filter strings into Qt name filters
 * with case-insensitive bracket masks, the full-stop rule for error box text, the Guarded wrapper
 * that turns thrown failures into error boxes, swapping the real services for scripted ones, and
 * the real Qt boxes and file dialogs. Tests of real windows run the blocking call inside
 * AnswerModal, whose timer finds and answers the modal window from within that call's nested event
 * loop. Tests that must not block open their windows inside TWorkUnderWay and
 * testsupport::Unblocking scopes. Scripted tests use ScriptedUiScope, whose services record
 * errors, messages and requests instead of showing windows.
 */
#include "platform/vcl/UiServices.h"
#include "platform/core/Exception.h"
#include "platform/vcl/FileFilter.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Guard.h"

#include "tests/harness/RealUi.h"
#include "tests/harness/ScriptedUi.h"
#include "tests/harness/TestSupport.h"
#include "tests/vcl/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The masks in the brackets of a Qt name filter, as QFileDialog reads them.
QStringList MasksOf(const QString& nameFilter) {
    // Group 1 is greedy and may hold parentheses of its own, but group 2 cannot, so only the last
    // bracket pair is taken. For example, "Movies (*.[mM][pP]4 *.[aA][vV][iI])" gives group 2
    // "*.[mM][pP]4 *.[aA][vV][iI]", which splits into two masks.
    static const QRegularExpression brackets(QStringLiteral("^(.*) \\(([^()]*)\\)$"));
    const QRegularExpressionMatch match = brackets.match(nameFilter);
    // A filter without a trailing bracket gives an empty list, so a later comparison fails instead
    // of indexing past the end.
    return match.hasMatch() ? match.captured(2).split(u' ', Qt::SkipEmptyParts) : QStringList();
}

// Runs `modal` (which opens a modal window) and hands that window to `answer` once it is up.
void AnswerModal(const std::function<void(QWidget*)>& answer, const std::function<void()>& modal) {
    // Set only once, so a second modal window opened by `answer` itself is left alone.
    bool answered = false;
    // The timer lives on this stack frame and fires inside the nested event loop that `modal`
    // runs. Its parent loop never sees it.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = QApplication::activeModalWidget();
        // A modal widget can be active before it is shown. Answering it then could act on a window
        // that has not finished opening.
        if (!window || answered || !window->isVisible())
            return;
        answered = true;
        answer(window);
    });
    poll.start();
    // Blocks until the window closes, so `answer` must close it, or this never returns.
    modal();
    poll.stop();
    // Fails the test when `modal` returned without ever raising a visible modal window.
    EXPECT_TRUE(answered);
}

// Nine "description|masks" pairs joined by '|'. The first description repeats its eight
// semicolon-separated masks in parentheses, and each of the other eight descriptions equals its
// single mask.
const QString kSystemFilter = QStringLiteral(
    "所有支持类型(*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*.amr)|*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*."
    "amr|"
    "*.mp4|*.mp4|*.flv|*.flv|*.avi|*.avi|*.rm|*.rm|*.3gp|*.3gp|*.mp3|*.mp3|*.wav|*.wav|*.amr|*.amr");

} // namespace

TEST(FileFilter, EveryEntryBecomesOneQtFilterWithTheSameMasks) {
    const QStringList filters = QtNameFilterList(kSystemFilter);
    // One combined entry plus eight single-extension entries.
    ASSERT_EQ(filters.size(), 9);
    // The description is kept verbatim, parentheses included, and Qt's own bracket follows it
    // after a space.
    EXPECT_TRUE(filters[0].startsWith(
        QStringLiteral("所有支持类型(*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*.amr) (")));
    // The semicolon-separated masks become eight space-separated masks inside the bracket.
    EXPECT_EQ(MasksOf(filters[0]).size(), 8);
    const QStringList single = {"*.mp4", "*.flv", "*.avi", "*.rm", "*.3gp", "*.mp3", "*.wav", "*.amr"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(filters[i + 1].startsWith(single[i] + QStringLiteral(" (")))
            << filters[i + 1].toStdString();
        EXPECT_EQ(MasksOf(filters[i + 1]), QStringList{CaseInsensitiveMask(single[i])});
    }
    // The single-string form is the list joined with ";;", the separator
    // QFileDialog::setNameFilter expects.
    EXPECT_EQ(QtNameFilters(kSystemFilter), filters.join(QStringLiteral(";;")));

    EXPECT_TRUE(QtNameFilterList(QString()).isEmpty());
    // An entry with an empty mask part matches every file.
    EXPECT_EQ(QtNameFilterList(QStringLiteral("All|")), QStringList{QStringLiteral("All (*)")});
    // Spaces around masks are trimmed. A trailing description with no mask part uses its own text
    // as its mask, so "Lone" becomes "[lL][oO][nN][eE]".
    EXPECT_EQ(QtNameFilterList(QStringLiteral("Movies|*.mp4 ; *.avi|Lone")),
              (QStringList{QStringLiteral("Movies (*.[mM][pP]4 *.[aA][vV][iI])"),
                           QStringLiteral("Lone ([lL][oO][nN][eE])")}));
}

TEST(FileFilter, MasksMatchWhateverTheCaseOfTheName) {
    testsupport::TempDir dir;
    for (const char* name : {"CLIP.MP4", "song.Mp3", "voice.amr", "Film.AVI", "notes.txt", "clip.mp4.part"})
        testsupport::WriteFile(dir / name, "x");

    const QStringList filters = QtNameFilterList(kSystemFilter);
    // Matched case-sensitively, so any case-insensitivity has to come from the masks themselves.
    QDir folder(QString::fromStdString(dir.path().string()));
    // "notes.txt" and "clip.mp4.part" fail because each mask must match the whole name. The four
    // media files match whatever their case.
    EXPECT_EQ(folder.entryList(MasksOf(filters[0]), QDir::Files | QDir::CaseSensitive, QDir::Name),
              (QStringList{"CLIP.MP4", "Film.AVI", "song.Mp3", "voice.amr"}));
    EXPECT_EQ(folder.entryList(MasksOf(filters[1]), QDir::Files | QDir::CaseSensitive),
              QStringList{"CLIP.MP4"});
    // Index 5 is the "*.3gp" entry, and no such file was written.
    EXPECT_EQ(folder.entryList(MasksOf(filters[5]), QDir::Files | QDir::CaseSensitive), QStringList{});
}

TEST(ErrorBox, AFullStopIsAddedAfterALastCharacterThatSortsAfterIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Cannot ClearTasks while working", "Cannot ClearTasks while working."},
        {"ffmpeg初始化失败", "ffmpeg初始化失败."},
        {"视频合成失败!/out.mp4", "视频合成失败!/out.mp4."},
        {"file/", "file/."}, // '/' sorts after '.'
        {"x1", "x1."},
        {"done.", "done."},         // equal, not after
        {"转换失败!", "转换失败!"}, // '!' sorts before '.'
        {"a-", "a-"},
        {"(x)", "(x)"},
        {"文件删除失败\r\n", "文件删除失败\r\n"},
        {"", ""},
    };
    // ErrorBoxText adds '.' only when the last character's code is greater than '.'. So "x1" gains
    // one, while "done.", "转换失败!" and a message ending in "\n" do not, and an empty message stays
    // empty.
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

TEST(Guard, AFailureInAHandlerBecomesOneErrorBox) {
    // Scripted services stay installed until this scope ends.
    ScriptedUiScope ui;
    TForm form(nullptr, QStringLiteral("Form1"));

    // The recorded text is the raw message: "plain failure" carries no full stop, although
    // ErrorBoxText would add one.
    Guarded(&form, [] { throw Exception("文件不是有效的多媒体文件!\r\n/tmp/a.mp4"); });
    Guarded(&form, [] { throw std::runtime_error("plain failure"); });
    // A handler that returns normally adds no error.
    Guarded(&form, [] {});
    EXPECT_EQ(ui->errors, (QStringList{QStringLiteral("文件不是有效的多媒体文件!\r\n/tmp/a.mp4"),
                                       QStringLiteral("plain failure")}));

    // Raised from a timer inside the event loop: the loop goes on, the box shows once.
    ui->errors.clear();
    int after = 0;
    // The throw happens inside a timer slot, within the event loop rather than in a direct call.
    QTimer::singleShot(
        0, &form, [&form] { Guarded(&form, [] { throw Exception("Cannot ClearTasks while working."); }); });
    // This later timer shows whether the loop kept running after the failure.
    QTimer::singleShot(5, &form, [&after] { ++after; });
    testsupport::PumpEvents(50);
    EXPECT_EQ(ui->errors, QStringList{QStringLiteral("Cannot ClearTasks while working.")});
    EXPECT_EQ(after, 1);
}

TEST(Guard, AFailingErrorBoxDoesNotEscapeEither) {
    struct ThrowingUi : ScriptedUi {
        // The error box itself throws, so Guarded must also swallow a failure raised while
        // reporting one.
        void ErrorBox(QWidget*, const QString&) override { throw std::runtime_error("box failed"); }
    };
    // SetUiServices hands back the services it replaced, so they can be put back afterwards.
    std::unique_ptr<UiServices> previous = SetUiServices(std::make_unique<ThrowingUi>());
    EXPECT_NO_THROW(Guarded(nullptr, [] { throw Exception("x"); }));
    // EXPECT_NO_THROW does not return early, so this restore always runs.
    SetUiServices(std::move(previous));
}

TEST(ScriptedServices, ReplaceAndRestoreTheRealOnes) {
    UiServices* real = &Ui();
    {
        ScriptedUiScope ui;
        EXPECT_EQ(&Ui(), &*ui);
        // The scripted MessageBox answers 1 here and records the text it was given.
        EXPECT_EQ(Ui().MessageBox(nullptr, QStringLiteral("t"), QStringLiteral("c"), 0), 1);
        EXPECT_EQ(ui->MessageTexts(), QStringList{QStringLiteral("t")});
    }
    // Leaving the scope restores the exact object that was current before.
    EXPECT_EQ(&Ui(), real);
    std::unique_ptr<UiServices> old = SetUiServices(nullptr); // nullptr puts fresh real services in place
    EXPECT_NE(&Ui(), nullptr);
    // `old` holds the real services that were current until now.
    EXPECT_NE(old.get(), nullptr);
}

TEST(RealServices, ErrorBoxIsTitledTunelayWithAnErrorIconAndOk) {
    TForm owner(nullptr, QStringLiteral("Form1"));
    owner.show();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    AnswerModal(
        [&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // Clicking Ok ends the modal call, so AnswerModal can return.
            box->button(QMessageBox::Ok)->click();
        },
        [&] { Ui().ErrorBox(&owner, QStringLiteral("转换失败!\r\nUnknown encoder")); });
    EXPECT_EQ(title, QStringLiteral("Tunelay"));
    // The box applies ErrorBoxText: the last character 'r' sorts after '.', so a full stop is
    // added.
    EXPECT_EQ(text, QStringLiteral("转换失败!\r\nUnknown encoder."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST(RealServices, MessageBoxIsTopmostAndAnswersOk) {
    TForm owner(nullptr, QStringLiteral("Form1"));
    owner.show();
    // Checks the box both without an owner and with one, since either path must give the same
    // topmost box.
    for (QWidget* ownedBy : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(&owner)}) {
        SCOPED_TRACE(ownedBy ? "with an owner" : "without an owner");
        bool topmost = false;
        QString title;
        int answer = -1;
        AnswerModal(
            [&](QWidget* window) {
                auto* box = qobject_cast<QMessageBox*>(window);
                ASSERT_NE(box, nullptr);
                topmost = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                title = box->windowTitle();
                box->button(QMessageBox::Ok)->click();
            },
            [&] {
                answer = Ui().MessageBox(ownedBy, QStringLiteral("转换完毕!"), QStringLiteral("提示"), 0);
            });
        EXPECT_TRUE(topmost);
        EXPECT_EQ(title, QStringLiteral("提示"));
        // Ok is reported to the caller as 1.
        EXPECT_EQ(answer, 1);
    }
}

TEST(RealServices, SaveDialogOffersEveryEntryAndAddsTheDefaultExtension) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    TFileDialogRequest request;
    request.filter = QtNameFilters(kSystemFilter);
    request.defaultExt = QStringLiteral("mp4");
    // The dialog starts in the temporary folder, so the chosen path below is predictable.
    request.fileName = folder + QStringLiteral("/start");

    QStringList offered;
    QString selectedFilter;
    QString chosen;
    AnswerModal(
        [&](QWidget* window) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            offered = dialog->nameFilters();
            selectedFilter = dialog->selectedNameFilter();
            // The name is given without an extension, so the dialog must add defaultExt.
            dialog->selectFile(folder + QStringLiteral("/输出"));
            static_cast<QDialog*>(dialog)->accept();
        },
        [&] { chosen = Ui().GetSaveFileName(nullptr, request); });
    EXPECT_EQ(offered.size(), 9);
    // The first entry is selected, and the user sees its description as given.
    EXPECT_EQ(selectedFilter, QStringLiteral("所有支持类型(*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*.amr)"));
    // The selected entry is the description followed by Qt's bracket of masks.
    EXPECT_TRUE(offered.value(0).startsWith(selectedFilter + QStringLiteral(" (")));
    // "mp4" from defaultExt is appended to the selected name.
    EXPECT_EQ(chosen, folder + QStringLiteral("/输出.mp4"));

    // A cancelled dialog answers with nothing.
    chosen = QStringLiteral("x");
    AnswerModal([](QWidget* window) { qobject_cast<QDialog*>(window)->reject(); },
                [&] { chosen = Ui().GetSaveFileName(nullptr, request); });
    EXPECT_TRUE(chosen.isEmpty());
}

TEST(RealServices, OpenDialogReturnsTheChosenFiles) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    testsupport::WriteFile(dir / "CLIP.MP4", "x");
    TFileDialogRequest request;
    request.filter = QtNameFilters(kSystemFilter);
    request.defaultExt = QStringLiteral("mp4");
    // The preset name is an existing file, so accepting at once returns it without any selection.
    request.fileName = folder + QStringLiteral("/CLIP.MP4");

    QStringList chosen;
    AnswerModal([](QWidget* window) { qobject_cast<QDialog*>(window)->accept(); },
                [&] { chosen = Ui().GetOpenFileNames(nullptr, request); });
    EXPECT_EQ(chosen, QStringList{folder + QStringLiteral("/CLIP.MP4")});
}

namespace {

// A box opened while work is under way must neither hide under the work's progress window, which stays on
// top, nor hold back the work's end: it stays on top too, keeps the rest of the program behind it, and the
// call returns at once, leaving the box with the user.
TEST(RealServices, ABoxOpenedWhileWorkIsUnderWayStaysOnTopAndIsLeftOpen) {
    TForm owner(nullptr, QStringLiteral("Form1"));
    owner.show();
    struct Case {
        const char* what;
        std::function<void()> open;
        QString text;
    };
    int answer = -1;
    const Case cases[] = {
        {"an information box",
         [&] { answer = Ui().MessageBox(&owner, QStringLiteral("转换完毕!"), QStringLiteral("提示"), 0); },
         QStringLiteral("转换完毕!")},
        {"an information box without an owner",
         [&] { answer = Ui().MessageBox(nullptr, QStringLiteral("转换完毕!"), QStringLiteral("提示"), 0); },
         QStringLiteral("转换完毕!")},
        {"the error box", [&] { Ui().ErrorBox(&owner, QStringLiteral("Cannot ClearTasks while working.")); },
         QStringLiteral("Cannot ClearTasks while working.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<QMessageBox> box;
        {
            // TWorkUnderWay and Unblocking only last for this block. The box must outlive both.
            TWorkUnderWay work;
            testsupport::Unblocking unblocking;
            c.open(); // returns without anyone answering
            // The call gives back no window, so the box is found among the visible top-level
            // widgets.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->isVisible())
                    box = shown;
        }
        ASSERT_FALSE(box.isNull());
        EXPECT_EQ(box->text(), c.text);
        EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Modal, so the rest of the program stays behind it even though the call has returned.
        EXPECT_TRUE(box->isModal());
        box->button(QMessageBox::Ok)->click();
        QApplication::processEvents();
        // processEvents alone does not deliver deferred deletions, so they are sent explicitly.
        // The QPointer is then null only if closing the box scheduled its deletion.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull()); // gone once the user has closed it
    }
    // Only the information box cases set `answer`. Each returned 1 at once, before the user
    // clicked.
    EXPECT_EQ(answer, 1);
}

// The file dialogs stay on top while work is under way, above its progress window, and keep their ordinary
// place among the windows otherwise, as the error box does.
TEST(RealServices, FileDialogsStayOnTopOnlyWhileWorkIsUnderWay) {
    // Reports whether the window is flagged topmost, then closes it: a message box through Ok, a
    // file dialog through reject.
    const auto onTop = [](const std::function<void()>& open) {
        bool staysOnTop = false;
        AnswerModal(
            [&](QWidget* window) {
                staysOnTop = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                if (auto* box = qobject_cast<QMessageBox*>(window))
                    box->button(QMessageBox::Ok)->click();
                else
                    qobject_cast<QDialog*>(window)->reject();
            },
            open);
        return staysOnTop;
    };
    const auto openDialog = [] { Ui().GetOpenFileNames(nullptr, TFileDialogRequest{}); };
    const auto saveDialog = [] { Ui().GetSaveFileName(nullptr, TFileDialogRequest{}); };
    EXPECT_FALSE(onTop(openDialog));
    EXPECT_FALSE(onTop(saveDialog));
    // Without work under way the error box is not topmost either.
    EXPECT_FALSE(onTop([] { Ui().ErrorBox(nullptr, QStringLiteral("x")); }));
    // Lasts to the end of the test, so only the calls after this line run while work is under way.
    TWorkUnderWay work;
    EXPECT_TRUE(onTop(openDialog));
    EXPECT_TRUE(onTop(saveDialog));
}

// A box sized to a short text alone is narrower than its title bar needs: the window manager then shows
// its title "提示" as "…". Every box leaves room for the title and for the title bar's icon and buttons.
TEST(RealServices, EveryBoxIsWideEnoughForItsTitle) {
    // The icon, three buttons and their margins, as title bars commonly draw them.
    constexpr int kTitleBarButtons = 4 * 24 + 16;
    struct Case {
        const char* what;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"an information box with a short text",
         [] { Ui().MessageBox(nullptr, QStringLiteral("完毕!"), QStringLiteral("提示"), 0); }},
        {"an error box with a short text", [] { Ui().ErrorBox(nullptr, QStringLiteral("x")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int width = 0;
        int needs = 0;
        AnswerModal(
            [&](QWidget* window) {
                // Lets the box settle at its final size before its width is read.
                QApplication::processEvents();
                width = window->width();
                // The width needed is the title's width in the box's font plus the fixed allowance
                // for the title bar's icon and buttons.
                needs = window->fontMetrics().horizontalAdvance(window->windowTitle()) + kTitleBarButtons;
                qobject_cast<QMessageBox*>(window)->button(QMessageBox::Ok)->click();
            },
            c.open);
        EXPECT_GE(width, needs);
    }
}

// The open dialog that does not hold its caller: the call returns with the dialog on the screen, the answer
// comes when the user gives it, and nothing comes for a cancel or once the parent window has gone.
TEST(RealServices, AnOpenDialogAskedWithoutWaitingAnswersWhenTheUserDoes) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "a.mp4", "x");
    const QString file = QString::fromStdString((dir / "a.mp4").string());
    TFileDialogRequest request;
    request.fileName = file;

    // Kept in a unique_ptr so it can be destroyed while its dialog is open.
    auto parent = std::make_unique<TForm>(nullptr, QStringLiteral("Form1"));
    parent->show();
    QList<QStringList> answers;
    const auto ask = [&] {
        testsupport::Unblocking unblocking;
        // Each answer is appended, so the list's size counts how often the callback ran.
        Ui().AskOpenFileNames(parent.get(), request, [&](const QStringList& files) { answers << files; });
    };
    const auto dialogShown = [] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible())
                return dialog;
        return static_cast<QFileDialog*>(nullptr);
    };

    ask();
    QFileDialog* dialog = dialogShown();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(answers.isEmpty());
    // The answer arrives during accept, before this test goes on.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers[0], QStringList{file});

    ask();
    ASSERT_NE(dialogShown(), nullptr);
    static_cast<QDialog*>(dialogShown())->reject();
    ASSERT_EQ(answers.size(), 2);
    // A cancel calls back with an empty list rather than not calling back.
    EXPECT_TRUE(answers[1].isEmpty());

    // The window that asked is closed and destroyed while its dialog is up.
    ask();
    ASSERT_NE(dialogShown(), nullptr);
    // Destroying the parent takes its dialog down without calling back, so the count stays at 2.
    parent.reset();
    QApplication::processEvents();
    EXPECT_EQ(dialogShown(), nullptr);
    EXPECT_EQ(answers.size(), 2);
}

// Services that only know how to ask and wait (the scripted ones) answer the question at once.
TEST(ScriptedServices, AnOpenDialogAskedWithoutWaitingIsAnsweredAtOnce) {
    ScriptedUiScope ui;
    // The scripted services hand out queued answers in order, one per open request.
    ui->openAnswers.push_back({QStringLiteral("/媒体/a.mp4")});
    QStringList answer;
    Ui().AskOpenFileNames(nullptr, TFileDialogRequest{}, [&](const QStringList& files) { answer = files; });
    // The callback has run before AskOpenFileNames returned.
    EXPECT_EQ(answer, QStringList{QStringLiteral("/媒体/a.mp4")});
    EXPECT_EQ(ui->openRequests.size(), 1u);
}

} // namespace
