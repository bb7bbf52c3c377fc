/*
 * Tests the dialog and logging helpers. It covers turning a comma-separated mask list into a
 * pipe-separated filter plus a default extension, and handing both to open and save dialogs and on
 * to the UI services. It also covers trimming a form's registered edit fields, writing
 * time-stamped lines to a memo and a status control, and showing an info box owned by the active
 * window. Inside a ScriptedUiScope, requests to the services are recorded, and answers queued in
 * messageAnswers are handed back. The locale test restores both Qt's default locale and the C
 * library's LC_TIME before it ends.
 */
#include "media/Dialogs.h"

#include "platform/vcl/Controls.h"
#include "platform/vcl/FileFilter.h"
#include "platform/vcl/Forms.h"

#include "tests/harness/ScriptedUi.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

// gtest looks this overload up for QString arguments, so a failed comparison prints the text as
// quoted UTF-8 rather than as raw object bytes.
static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Eight masks. With the combined "all supported" entry they make the nine filter entries counted
// below.
const QString kSystemMasks = QStringLiteral("*.mp4,*.flv,*.avi,*.rm,*.3gp,*.mp3,*.wav,*.amr");

// "<stamp> <text>" with a stamp of the local time between `before` and `after`.
void ExpectStamped(const QString& line, const QString& text, const QDateTime& before,
                   const QDateTime& after) {
    // Static, so the pattern is compiled once for all calls. Group 1 is the second-resolution
    // stamp and group 2 is the rest. DotMatchesEverything lets group 2 span line breaks or be
    // empty.
    static const QRegularExpression format(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = format.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_EQ(match.captured(2), text);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ASSERT_TRUE(stamp.isValid());
    // The stamp drops milliseconds, so `before` is cut to its whole second. For example, a
    // `before` of 12:00:00.750 still admits a stamp of 12:00:00. `after` needs no rounding,
    // because a truncated stamp never lies after the moment it was taken.
    EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
    EXPECT_LE(stamp, after);
}

} // namespace

// The filter is a chain of description|pattern pairs. The first pair is the combined one with the
// masks joined by ';', followed by one pair per mask: 1 + 8 = 9 pairs, which QtNameFilterList
// turns into nine entries. The extension is the first mask without its "*.".
TEST(DialogFilter, TheSystemMaskListGivesNineEntriesAndMp4) {
    QString filter, ext;
    BuildFileFilter(kSystemMasks, filter, ext);
    EXPECT_EQ(filter, QStringLiteral("所有支持类型(*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*.amr)|"
                                     "*.mp4;*.flv;*.avi;*.rm;*.3gp;*.mp3;*.wav;*.amr|"
                                     "*.mp4|*.mp4|*.flv|*.flv|*.avi|*.avi|*.rm|*.rm|*.3gp|*.3gp|*.mp3|*.mp3|"
                                     "*.wav|*.wav|*.amr|*.amr"));
    EXPECT_EQ(ext, QStringLiteral("mp4"));
    EXPECT_EQ(QtNameFilterList(filter).size(), 9);
}

TEST(DialogFilter, EdgeCasesOfTheMaskList) {
    const struct {
        const char* masks;
        const char* filter;
        const char* ext;
    } cases[] = {
        {"", "", ""},
        {",", "", ""},
        {"abc,*.x", "所有支持类型(abc;*.x)|abc;*.x|abc|abc|*.x|*.x", "abc"},
        {"*.tar.gz", "所有支持类型(*.tar.gz)|*.tar.gz|*.tar.gz|*.tar.gz", "tar.gz"},
        {"*.mp4;*.avi", "所有支持类型(*.mp4;*.avi)|*.mp4;*.avi|*.mp4|*.mp4|*.avi|*.avi", "mp4"},
    };
    for (const auto& c : cases) {
        // Both outputs start as "stale", so each case proves they are overwritten, and cleared
        // when the list yields nothing.
        QString filter = QStringLiteral("stale"), ext = QStringLiteral("stale");
        // As the cases show, a bare comma yields nothing, and a mask without "*." is used
        // unchanged as both pattern and extension. Only the leading "*." is cut, so "*.tar.gz"
        // gives "tar.gz", and ';' separates masks just as ',' does.
        BuildFileFilter(QString::fromUtf8(c.masks), filter, ext);
        EXPECT_EQ(filter, QString::fromUtf8(c.filter)) << c.masks;
        EXPECT_EQ(ext, QString::fromUtf8(c.ext)) << c.masks;
    }
}

TEST(DialogFilter, DialogsTakeTheFilterAndAGivenExtensionWins) {
    TOpenDialog open;
    SetOpenDialogFilter(open, kSystemMasks);
    EXPECT_EQ(open.DefaultExt, QStringLiteral("mp4"));
    EXPECT_TRUE(open.Filter.startsWith(QStringLiteral("所有支持类型(")));

    TSaveDialog save;
    // An explicit extension replaces the one taken from the first mask, while the filter stays the
    // same as the open dialog's.
    SetSaveDialogFilter(save, kSystemMasks, QStringLiteral("avi"));
    EXPECT_EQ(save.DefaultExt, QStringLiteral("avi"));
    EXPECT_EQ(save.Filter, open.Filter);

    // An empty list empties what the dialogs held.
    SetOpenDialogFilter(open, QString());
    // Clearing goes through the same calls with an empty list, and no stale filter or extension
    // survives.
    SetSaveDialogFilter(save, QString());
    EXPECT_TRUE(open.Filter.isEmpty());
    EXPECT_TRUE(open.DefaultExt.isEmpty());
    EXPECT_TRUE(save.Filter.isEmpty());
    EXPECT_TRUE(save.DefaultExt.isEmpty());

    // What the dialog then asks the services for.
    ScriptedUiScope ui;
    // With no extension given, the save dialog falls back to "mp4", the first mask. In the request
    // the filter's nine entries are joined by Qt's ";;" separator.
    SetSaveDialogFilter(save, kSystemMasks);
    save.Execute(nullptr);
    ASSERT_EQ(ui->saveRequests.size(), 1u);
    EXPECT_EQ(ui->saveRequests[0].request.filter.split(QStringLiteral(";;")).size(), 9);
    EXPECT_EQ(ui->saveRequests[0].request.defaultExt, QStringLiteral("mp4"));
}

TEST(TrimFormEdits, TrimsVisibleEditFieldsOnly) {
    TForm form(nullptr, QStringLiteral("Form1"));
    // The object name is set before registering, and the text after, so each control is already in
    // the form's list when its text is set.
    auto add = [&form](auto* control, const char* name, TComponentKind kind, const QString& text) {
        control->setObjectName(QString::fromUtf8(name));
        form.RegisterComponent(control, kind);
        control->SetText(text);
        return control;
    };
    auto* media = add(new TRzButtonEdit(&form), "RzButtonEdit1", TComponentKind::ButtonEdit,
                      QStringLiteral("  \t/媒体/a b.mp4 \r\n"));
    auto* blanks =
        add(new TRzButtonEdit(&form), "RzButtonEdit2", TComponentKind::ButtonEdit, QStringLiteral("   "));
    auto* volume = add(new TSpinEdit(&form), "SpinEdit1", TComponentKind::SpinEdit, QStringLiteral(" 128 "));
    // Control characters such as \x01 and \x1f are stripped like blanks, leaving "x".
    auto* edit = add(new TEdit(&form), "Edit1", TComponentKind::Edit, QStringLiteral("\x01x\x1f"));
    auto* hidden =
        add(new TRzButtonEdit(&form), "RzButtonEdit3", TComponentKind::ButtonEdit, QStringLiteral(" h "));
    // An explicitly hidden field keeps its padding, whereas fields that are merely unshown,
    // because the form itself is unshown, are still trimmed.
    hidden->hide();
    auto* memo = new TMemo(&form);
    memo->setObjectName(QStringLiteral("Memo1"));
    // A memo is registered too, yet its text is expected untouched: only edit-type fields are
    // trimmed.
    form.RegisterComponent(memo, TComponentKind::Memo, 1);
    memo->setPlainText(QStringLiteral("  log  "));
    auto* stranger = new TEdit(&form); // not in the form's list
    stranger->SetText(QStringLiteral(" s "));

    // Before the window shows, and again after: the fields' own flags decide, not the window's.
    for (bool shown : {false, true}) {
        // The second pass gives the first field fresh padding before showing the form, so that a
        // trim on that pass can be seen.
        if (shown) {
            media->SetText(QStringLiteral(" again "));
            form.show();
        }
        TrimFormEdits(&form);
        EXPECT_EQ(media->Text(), shown ? QStringLiteral("again") : QStringLiteral("/媒体/a b.mp4"));
        EXPECT_EQ(blanks->Text(), QString());
        EXPECT_EQ(volume->Text(), QStringLiteral("128"));
        EXPECT_EQ(edit->Text(), QStringLiteral("x"));
        EXPECT_EQ(hidden->Text(), QStringLiteral(" h "));
        EXPECT_EQ(memo->toPlainText(), QStringLiteral("  log  "));
        EXPECT_EQ(stranger->Text(), QStringLiteral(" s "));
    }
    // A null form is accepted and does nothing.
    TrimFormEdits(nullptr);
}

TEST(AddLog, StampedLinesInTheMemoAndOnTheStatus) {
    TMemo memo;
    TPanel panel;
    const QDateTime before = QDateTime::currentDateTime();
    AddLog(QStringLiteral("开始处理"), &memo, &panel);
    AddLog(QStringLiteral("处理结束"), &memo, &panel);
    const QDateTime after = QDateTime::currentDateTime();
    const QStringList lines = memo.Lines();
    // Each call appends one "yyyy-MM-dd HH:mm:ss text" line, and the panel caption holds only the
    // latest stamped line.
    ASSERT_EQ(lines.size(), 2);
    ExpectStamped(lines[0], QStringLiteral("开始处理"), before, after);
    ExpectStamped(lines[1], QStringLiteral("处理结束"), before, after);
    ExpectStamped(panel.Caption(), QStringLiteral("处理结束"), before, after);

    // An empty text clears the memo; the status still shows the stamp and its blank.
    AddLog(QString(), &memo, &panel);
    // After the clear, the caption is the stamp followed by a single space and empty text, which
    // is why it must end in ' '.
    EXPECT_TRUE(memo.toPlainText().isEmpty());
    ExpectStamped(panel.Caption(), QString(), before, QDateTime::currentDateTime());
    EXPECT_TRUE(panel.Caption().endsWith(u' '));
}

// The stamp keeps its digits and separators whatever the user's locale: Finnish writes times as 21.04.05,
// Arabic uses its own digits.
TEST(AddLog, TheStampIsTheSameUnderAnyLocale) {
    // The current Qt default is saved. LC_TIME's name is copied into a std::string because the
    // pointer setlocale returns may be overwritten by the next setlocale call.
    const QLocale old;
    const std::string oldTime = std::setlocale(LC_TIME, nullptr);
    for (const QLocale& locale :
         {QLocale(QLocale::Finnish, QLocale::Finland), QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        QLocale::setDefault(locale);
        // Where the system lacks the locale, setlocale returns null and LC_TIME stays unchanged;
        // only Qt's default then differs.
        std::setlocale(LC_TIME, locale.name().toStdString().c_str()); // when the system has it
        TMemo memo;
        TPanel panel;
        const QDateTime before = QDateTime::currentDateTime();
        AddLog(QStringLiteral("开始处理"), &memo, &panel);
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_EQ(memo.Lines().size(), 1);
        ExpectStamped(memo.Lines()[0], QStringLiteral("开始处理"), before, after);
        ExpectStamped(panel.Caption(), QStringLiteral("开始处理"), before, after);
    }
    // The restore runs only if every ASSERT above passed; a failed ASSERT returns early and leaves
    // the changed locales set.
    QLocale::setDefault(old);
    std::setlocale(LC_TIME, oldTime.c_str());
}

TEST(AddLog, OtherKindsOfControlsAreLeftAlone) {
    TLabel label;
    QStatusBar bar;
    TEdit notAMemo;
    notAMemo.SetText(QStringLiteral("kept"));
    TSpeedButton notAStatus;
    notAStatus.SetCaption(QStringLiteral("kept"));

    // A TEdit is not taken as a memo and keeps its text, while a TLabel serves as a status
    // control.
    AddLog(QStringLiteral("a"), &notAMemo, &label);
    EXPECT_EQ(notAMemo.Text(), QStringLiteral("kept"));
    EXPECT_TRUE(label.text().endsWith(QStringLiteral(" a")));

    AddLog(QStringLiteral("b"), nullptr, &bar);
    EXPECT_TRUE(bar.currentMessage().endsWith(QStringLiteral(" b")));

    // A TSpeedButton is not a status target and keeps its caption. With both targets null, the
    // call only has to return.
    AddLog(QStringLiteral("c"), nullptr, &notAStatus);
    EXPECT_EQ(notAStatus.Caption(), QStringLiteral("kept"));
    AddLog(QStringLiteral("d"), nullptr, nullptr);
}

TEST(ShowInfoBox, TopmostWithDefaultCaptionAndTheActiveWindowAsOwner) {
    ScriptedUiScope ui;
    // No window is active yet, so the first box has no owner.
    ASSERT_EQ(ActiveFormHandle(), nullptr);
    // With no queued answer the box yields 1. It gets the default caption "提示" and exactly the
    // topmost flag.
    EXPECT_EQ(ShowInfoBox(QStringLiteral("转换完毕!")), 1);
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].owner.data(), nullptr);
    EXPECT_EQ(ui->messages[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(ui->messages[0].flags, kMbTopmost);

    TForm form(nullptr, QStringLiteral("Form1"));
    form.show();
    QApplication::setActiveWindow(&form);
    // Window activation is asynchronous, so the test waits before reading the active form.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(ActiveFormHandle(), &form);
    ui->messageAnswers.push_back(2);
    // The queued 2 is returned. The given flags 0x21 are kept and the topmost flag is ORed onto
    // them.
    EXPECT_EQ(ShowInfoBox(QStringLiteral("t"), nullptr, QStringLiteral("标题"), 0x21), 2);
    EXPECT_EQ(ui->messages[1].owner.data(), &form);
    EXPECT_EQ(ui->messages[1].caption, QStringLiteral("标题"));
    EXPECT_EQ(ui->messages[1].flags, 0x21 | kMbTopmost);
}
