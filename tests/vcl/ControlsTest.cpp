/*
 * Checks the Qt-based controls and file dialogs from the user's side. TSpinEdit keeps whatever
 * text it is given and derives Value from it. Typing is filtered, and leaving the field or
 * stepping brings the number into the bounds from SetRange. Its context menu must return at once.
 * TRadioGroup, the hint-holding controls, TRzButtonEdit, TPopupMenu and TMemo are checked through
 * their accessors and signals. The file dialogs run through ScriptedUiScope, which records each
 * request and plays back queued answers, with an empty queue acting as a cancel.
 */
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

#include "tests/harness/ScriptedUi.h"
#include "tests/vcl/QtPrinting.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

TEST(SpinEdit, ValueIsTheWholeNumberInTheText) {
    TSpinEdit spin;
    spin.SetRange(0, 128);
    // Value parses the whole text, allowing surrounding spaces and a leading sign. Anything else
    // gives 0, including empty text and 99999999999, which overflows int. The -5 case shows that
    // Value itself does not clamp to the range.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"128", 128}, {"20", 20}, {"-5", -5}, {"+7", 7},  {" 12 ", 12},
                 {"", 0},      {"abc", 0}, {"12a", 0}, {"1.5", 0}, {"99999999999", 0}};
    for (const auto& c : cases) {
        spin.SetText(QString::fromUtf8(c.text));
        EXPECT_EQ(spin.Text(), QString::fromUtf8(c.text));
        EXPECT_EQ(spin.Value(), c.value) << c.text;
    }
}

TEST(SpinEdit, LeavingTheFieldBringsAValueBackIntoRange) {
    TForm form(nullptr, QStringLiteral("Form1"));
    auto* spin = new TSpinEdit(&form);
    spin->SetRange(0, 128);
    auto* other = new TEdit(&form);
    other->move(0, 40);
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // Typed text stays as typed while the field has focus. Moving focus to other clamps it, so 200
    // becomes 128 and -3 becomes 0. An empty field stays empty.
    const struct {
        const char* typed;
        const char* after;
    } cases[] = {{"200", "128"}, {"-3", "0"}, {"64", "64"}, {"128", "128"}, {"0", "0"}, {"", ""}};
    for (const auto& c : cases) {
        spin->setFocus();
        ASSERT_TRUE(spin->hasFocus());
        spin->SetText(QString());
        QTest::keyClicks(spin, QString::fromUtf8(c.typed));
        EXPECT_EQ(spin->Text(), QString::fromUtf8(c.typed));
        other->setFocus();
        EXPECT_EQ(spin->Text(), QString::fromUtf8(c.after)) << c.typed;
    }

    // Only digits and a leading sign can be typed.
    spin->setFocus();
    spin->SetText(QString());
    QTest::keyClicks(spin, QStringLiteral("1a2 b"));
    // Letters and the space are dropped as they are typed, leaving 12.
    EXPECT_EQ(spin->Text(), QStringLiteral("12"));

    // A text that is no number (restored from somewhere) is left as it is.
    spin->SetText(QStringLiteral("abc"));
    spin->Clamp();
    EXPECT_EQ(spin->Text(), QStringLiteral("abc"));
}

TEST(SpinEdit, ArrowsStayInRange) {
    TSpinEdit spin;
    spin.SetRange(0, 128);
    spin.SetText(QStringLiteral("127"));
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.Text(), QStringLiteral("128"));
    QTest::keyClick(&spin, Qt::Key_Up);
    EXPECT_EQ(spin.Text(), QStringLiteral("128"));
    // stepBy stops at the bounds instead of wrapping: -500 from 128 lands on 0.
    spin.stepBy(-500);
    EXPECT_EQ(spin.Text(), QStringLiteral("0"));
    QTest::keyClick(&spin, Qt::Key_Down);
    EXPECT_EQ(spin.Text(), QStringLiteral("0"));
    spin.SetText(QStringLiteral("900"));
    // A step from out-of-range text ends at the bound, so 900 plus one gives 128, not 901.
    spin.stepBy(1);
    EXPECT_EQ(spin.Text(), QStringLiteral("128"));
    spin.SetValue(-4);
    EXPECT_EQ(spin.Text(), QStringLiteral("0"));
}

// The edit's menu, with the two steps, pops up and returns at once: a menu running a loop of its own would
// hold back whatever waits below it (a run that has ended) for as long as the user leaves it open.
TEST(SpinEdit, ItsMenuPopsUpWithoutHoldingTheCallerAndSteps) {
    TSpinEdit spin;
    spin.SetRange(0, 128);
    spin.SetText(QStringLiteral("127"));
    spin.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spin));
    // Should the menu hold the caller, this closes it, so that the test fails instead of waiting.
    QTimer::singleShot(500, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    // sendEvent returns only once the event is handled. If the menu ran a loop of its own, the
    // timer above would close it first and no popup would be found below.
    QContextMenuEvent event(QContextMenuEvent::Mouse, spin.rect().center(), spin.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&spin, &event);

    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* up = nullptr;
    QAction* down = nullptr;
    for (QAction* action : menu->actions()) {
        // The labels are compared through QAbstractSpinBox::tr, the context the standard spin box
        // menu takes its texts from.
        if (action->text() == QAbstractSpinBox::tr("&Step up"))
            up = action;
        else if (action->text() == QAbstractSpinBox::tr("Step &down"))
            down = action;
    }
    ASSERT_NE(up, nullptr);
    ASSERT_NE(down, nullptr);
    EXPECT_TRUE(up->isEnabled());
    up->trigger();
    EXPECT_EQ(spin.Text(), QStringLiteral("128"));
    menu->close();
}

TEST(RadioGroup, ItemIndexKeepsTheCurrentOneOutOfRange) {
    TRadioGroup group;
    group.SetCaption(QStringLiteral("输出类型"));
    group.SetColumns(3);
    group.SetItems({QStringLiteral("不关心"), QStringLiteral("只输出音频"), QStringLiteral("只输出视频")});
    EXPECT_EQ(group.Count(), 3);
    EXPECT_EQ(group.ItemIndex(), -1);

    group.SetItemIndex(1);
    EXPECT_EQ(group.ItemIndex(), 1);
    // Any index outside 0..Count()-1 other than -1 is ignored and keeps the current choice; -1
    // alone clears it.
    for (int bad : {3, 7, -2, -100}) {
        group.SetItemIndex(bad);
        EXPECT_EQ(group.ItemIndex(), 1) << bad;
    }
    group.SetItemIndex(-1);
    EXPECT_EQ(group.ItemIndex(), -1);
    group.SetItemIndex(0);
    EXPECT_EQ(group.ItemIndex(), 0);

    QSignalSpy changed(&group, &TRadioGroup::itemIndexChanged);
    // A click on an item selects it and emits itemIndexChanged exactly once, carrying the new
    // index.
    QTest::mouseClick(group.Item(2), Qt::LeftButton);
    EXPECT_EQ(group.ItemIndex(), 2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);

    group.SetItems({QStringLiteral("a")});
    EXPECT_EQ(group.Count(), 1);
    EXPECT_EQ(group.ItemIndex(), -1);
}

TEST(Controls, HintsAreStoredNeverShown) {
    TSpeedButton button;
    button.SetHint(QStringLiteral("kept"));
    button.SetCaption(QStringLiteral("转换"));
    EXPECT_EQ(button.Hint(), QStringLiteral("kept"));
    EXPECT_EQ(button.Caption(), QStringLiteral("转换"));
    // Hint is kept apart from toolTip, so setting it shows nothing on hover; a speed button also
    // takes no keyboard focus.
    EXPECT_TRUE(button.toolTip().isEmpty());
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);

    TRzPanel panel;
    panel.SetCaption(QStringLiteral("status"));
    panel.SetHint(QStringLiteral("fixed line"));
    EXPECT_EQ(panel.Caption(), QStringLiteral("status"));
    EXPECT_EQ(panel.Hint(), QStringLiteral("fixed line"));
    EXPECT_TRUE(panel.toolTip().isEmpty());
}

TEST(Controls, ButtonEditClickAndPopupItems) {
    TRzButtonEdit edit;
    edit.resize(200, 22);
    QSignalSpy clicked(&edit, &TRzButtonEdit::ButtonClick);
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    // Clicking the embedded button emits ButtonClick, and a single SetText emits textChanged once.
    QTest::mouseClick(edit.Button(), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    edit.SetText(QStringLiteral("/媒体/a.mp4"));
    EXPECT_EQ(edit.Text(), QStringLiteral("/媒体/a.mp4"));
    EXPECT_EQ(changed.count(), 1);

    TPopupMenu menu;
    menu.setObjectName(QStringLiteral("PopupMenu2"));
    // The last argument of AddItem makes the action checkable. Item finds an action by the name
    // given first and returns null for an unknown name.
    QAction* item = menu.AddItem(QStringLiteral("N1"), QStringLiteral("最大"), true);
    EXPECT_EQ(menu.Item(QStringLiteral("N1")), item);
    EXPECT_TRUE(item->isCheckable());
    EXPECT_EQ(menu.Item(QStringLiteral("z1")), nullptr);

    TMemo memo;
    // A memo starts read-only and empty, and AddLine appends in call order.
    EXPECT_TRUE(memo.isReadOnly());
    EXPECT_TRUE(memo.Lines().isEmpty());
    memo.AddLine(QStringLiteral("one"));
    memo.AddLine(QStringLiteral("two"));
    EXPECT_EQ(memo.Lines(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
}

TEST(FileDialogs, ExecuteGoesThroughTheServices) {
    ScriptedUiScope ui;
    TOpenDialog open;
    open.Filter = QStringLiteral("所有支持类型(*.mp4;*.mp3)|*.mp4;*.mp3|*.mp4|*.mp4");
    open.DefaultExt = QStringLiteral("mp4");
    open.FileName = QStringLiteral("before");

    EXPECT_FALSE(open.Execute(nullptr)); // cancelled
    EXPECT_EQ(open.FileName, QStringLiteral("before"));
    ASSERT_EQ(ui->openRequests.size(), 1u);
    // The bar-separated description and pattern pairs become Qt filters joined by ';;'. Each
    // pattern is made case-insensitive letter by letter and ';' turns into a space, so
    // '*.mp4;*.mp3' becomes '(*.[mM][pP]4 *.[mM][pP]3)' after its description.
    EXPECT_EQ(ui->openRequests[0].request.filter,
              QStringLiteral("所有支持类型(*.mp4;*.mp3) (*.[mM][pP]4 *.[mM][pP]3);;*.mp4 (*.[mM][pP]4)"));
    EXPECT_EQ(ui->openRequests[0].request.defaultExt, QStringLiteral("mp4"));
    EXPECT_FALSE(ui->openRequests[0].request.multiple);

    open.MultiSelect = true;
    ui->openAnswers.push_back({QStringLiteral("/a.mp4"), QStringLiteral("/b.mp3")});
    EXPECT_TRUE(open.Execute(nullptr));
    EXPECT_TRUE(ui->openRequests[1].request.multiple);
    // With several files chosen, FileName is the first of them and Files holds them all.
    EXPECT_EQ(open.FileName, QStringLiteral("/a.mp4"));
    EXPECT_EQ(open.Files.size(), 2);

    // Asked without waiting: the same request, the answer handed on only when there is one.
    int chosen = 0;
    ui->openAnswers.push_back({QStringLiteral("/c.mp4")});
    // With an answer queued, the callback has run by the time ExecuteThen returns. Without one it
    // never runs and FileName keeps the last choice.
    open.ExecuteThen(nullptr, [&] { ++chosen; });
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(open.FileName, QStringLiteral("/c.mp4"));
    EXPECT_TRUE(ui->openRequests[2].request.multiple);
    open.ExecuteThen(nullptr, [&] { ++chosen; }); // cancelled
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(open.FileName, QStringLiteral("/c.mp4"));

    TSaveDialog save;
    save.DefaultExt = QStringLiteral("mp4");
    ui->saveAnswers.push_back(QStringLiteral("/out.mp4"));
    EXPECT_TRUE(save.Execute(nullptr));
    EXPECT_EQ(save.FileName, QStringLiteral("/out.mp4"));
    // No save answer is left, so this run counts as cancelled and FileName stays as it was.
    EXPECT_FALSE(save.Execute(nullptr));
    EXPECT_EQ(save.FileName, QStringLiteral("/out.mp4"));
}
