/*
 * Tests the elapsed-time text, the percentage logic of TQVProgressBar, and the progress window
 * that ShowProgressBar, ShowProgressText, SetProgress, SetProgressText and CloseProgress drive.
 * The bar keeps a position, a minimum and a maximum, and shows the rounded, clamped percentage
 * both as its value and on a centred label; it updates only when the position changes. The window
 * tests look up the one open Tf_qvprogress through TheWindow and ProgressWindows. They check its
 * layout, its reuse by a second open, its one-second timer and the stop states in Timer1Tag, its
 * owner's enabled state, and calls that arrive while a close is processing events.
 */
#include "media/FormState.h"
#include "media/QVProgressBar.h"
#include "media/qvProgress.h"
#include "platform/vcl/Skin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/harness/ProgressWindows.h"
#include "tests/harness/TestSupport.h"
#include "tests/harness/WindowChecks.h"

#include <functional>
#include <gtest/gtest.h>

using testsupport::ProgressWindows;
using testsupport::ProgressWindowTest;
using testsupport::TheWindow;
using testsupport::WaitUntil;

// ---- elapsed-time text ----

TEST(FormatElapsed, BuildsTheTextFromHoursMinutesAndSeconds) {
    // Units that are zero are left out (3,601,000 ms is 1 h 1 s), and milliseconds show only below
    // one second (1,500 gives 1 s); a negative time is given whole in milliseconds.
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {3723000, "1小时2分钟3秒"}, {3600000, "1小时"}, {61000, "1分钟1秒"},   {1500, "1秒"},
        {999, "999毫秒"},           {0, "0毫秒"},       {3601000, "1小时1秒"}, {60000, "1分钟"},
        {90000000, "25小时"}, // hours are not wrapped at 24
        {-61000, "-61000毫秒"},     {-1, "-1毫秒"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatElapsed(c.ms), c.text) << c.ms;
}

// ---- the bar ----

TEST(ProgressBar, StartsAtZeroOfAHundred) {
    // A fresh bar's stored range and position match what the underlying QProgressBar shows.
    TQVProgressBar bar;
    EXPECT_EQ(bar.MinValue(), 0);
    EXPECT_EQ(bar.MaxValue(), 100);
    EXPECT_EQ(bar.PositionValue(), 0);
    EXPECT_EQ(bar.Title(), "");
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(bar.PercentText(), "0%");
}

TEST(ProgressBar, RoundsHalfwayPercentagesToEven) {
    // With the range 0 to 200 each percentage is half the position: 1 → 0.5 → 0, 3 → 1.5 → 2, 5 →
    // 2.5 → 2, 7 → 3.5 → 4, 2.9 → 1.45 → 1, 199 → 99.5 → 100.
    TQVProgressBar bar;
    bar.StoreMaxValue(200);
    const struct {
        double position;
        int percent;
    } cases[] = {{1, 0}, {3, 2}, {5, 2}, {7, 4}, {2.9, 1}, {199, 100}};
    for (const auto& c : cases) {
        bar.UpdatePositionValue(c.position);
        EXPECT_EQ(bar.value(), c.percent) << c.position;
        EXPECT_EQ(bar.PercentText(), QString::number(c.percent) + "%") << c.position;
    }
}

TEST(ProgressBar, KeepsThePercentageWithinTheBar) {
    TQVProgressBar bar;
    // 150 of 100 is clamped to 100%, but the stored position stays 150.
    bar.UpdatePositionValue(150);
    EXPECT_EQ(bar.value(), 100);
    EXPECT_EQ(bar.PercentText(), "100%");
    EXPECT_EQ(bar.PositionValue(), 150);

    // With a minimum of 10, the position 5 lies below the range and shows 0%.
    bar.StoreMinValue(10);
    bar.UpdatePositionValue(5);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(bar.PercentText(), "0%");

    bar.UpdatePositionValue(1e300); // far beyond any integer
    EXPECT_EQ(bar.value(), 100);
}

TEST(ProgressBar, ANewRangeShowsOnlyAtTheNextPositionChange) {
    TQVProgressBar bar;
    bar.UpdatePositionValue(50);
    ASSERT_EQ(bar.PercentText(), "50%");

    // Storing a new range does not recompute what is shown.
    bar.StoreMaxValue(200);
    EXPECT_EQ(bar.value(), 50);
    EXPECT_EQ(bar.PercentText(), "50%");

    bar.UpdatePositionValue(50); // the same position: nothing, even with the new maximum
    EXPECT_EQ(bar.value(), 50);
    EXPECT_EQ(bar.PercentText(), "50%");

    // 52 of 200 is 26%.
    bar.UpdatePositionValue(52);
    EXPECT_EQ(bar.value(), 26);
    EXPECT_EQ(bar.PercentText(), "26%");
}

TEST(ProgressBar, AnEmptyRangeStoresThePositionAndShowsNothingNew) {
    TQVProgressBar bar;
    bar.UpdatePositionValue(30);
    bar.StoreMinValue(7);
    // The minimum equals the maximum, a range of zero width: the position is stored but the bar
    // keeps showing 30%.
    bar.StoreMaxValue(7);
    bar.UpdatePositionValue(9);
    EXPECT_EQ(bar.PositionValue(), 9);
    EXPECT_EQ(bar.value(), 30);
    EXPECT_EQ(bar.PercentText(), "30%");
}

TEST(ProgressBar, RedrawsOnlyWhenTheWholePercentageChanges) {
    TQVProgressBar bar;
    // valueChanged counts how often the shown percentage changes.
    QSignalSpy changes(&bar, &QProgressBar::valueChanged);
    // 10.1 to 10.4 all round to 10, the first change from 0; 10.6 and 10.7 round to 11, the
    // second.
    for (double position : {10.1, 10.2, 10.3, 10.4, 10.6, 10.7})
        bar.UpdatePositionValue(position);
    EXPECT_EQ(changes.count(), 2); // 10 and 11
    EXPECT_EQ(bar.PercentText(), "11%");
}

TEST(ProgressBar, TitlePrefixesThePercentageAtOnce) {
    TQVProgressBar bar;
    bar.UpdatePositionValue(42);
    // The title and a colon come before the percentage at once, with no position change; an empty
    // title removes the prefix.
    bar.UpdateTitle("主进度");
    EXPECT_EQ(bar.PercentText(), "主进度:42%");
    bar.UpdateTitle("");
    EXPECT_EQ(bar.PercentText(), "42%");
}

TEST(ProgressBar, TextCoversTheWholeBarAndUsesItsFont) {
    TQVProgressBar bar;
    // Shown and resized first, so the label can be compared with the bar's laid-out rect.
    bar.resize(300, 17);
    bar.show();
    QFont font = bar.font();
    font.setPixelSize(21);
    // The font changes after the label exists, and the label must follow it.
    bar.setFont(font);
    auto* label = bar.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), bar.rect());
    EXPECT_EQ(label->font().pixelSize(), 21);
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignVCenter));
}

// ---- the window ----

TEST_F(ProgressWindowTest, IsBuiltAsDesigned) {
    // The full layout: second line and sub bar both shown, threshold 1, maximum 100, no owner.
    ShowProgressBar("正在转换,请稍等......", 1, true, 100, true, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "f_qvprogress");
    // 116 is the height with every control shown.
    EXPECT_EQ(window->width(), 482);
    EXPECT_EQ(window->height(), 116);
    EXPECT_EQ(window->Tag, 99);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window->font().pixelSize(), 13);
    EXPECT_EQ(window->font().families().value(0), "AR PL UMing CN");
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(window->Label1->palette().color(QPalette::WindowText), QColor(Qt::black));
    // Centred on its screen.
    EXPECT_EQ(window->frameGeometry().center(), window->screen()->geometry().center());

    const struct {
        const char* name;
        TComponentKind kind;
    } design[] = {{"Label1", TComponentKind::Label}, {"pbm", TComponentKind::Other},
                  {"pbd", TComponentKind::Other},    {"Label2", TComponentKind::Label},
                  {"Label3", TComponentKind::Label}, {"Timer1", TComponentKind::Timer}};
    // Components lists the window's parts in design order with their kinds; both bars count as
    // Other.
    const auto& components = window->Components();
    ASSERT_EQ(components.size(), std::size(design));
    for (size_t i = 0; i < components.size(); ++i) {
        EXPECT_EQ(components[i].object->objectName(), design[i].name);
        EXPECT_EQ(components[i].kind, design[i].kind) << design[i].name;
    }

    // The controls stack from the top in design order, each spanning the full width.
    int top = 0;
    for (QWidget* control : {static_cast<QWidget*>(window->Label1), static_cast<QWidget*>(window->pbm),
                             static_cast<QWidget*>(window->pbd), static_cast<QWidget*>(window->Label2),
                             static_cast<QWidget*>(window->Label3)}) {
        // Each control starts where the one above it ends and spans the full 482-pixel width.
        EXPECT_EQ(control->geometry(), QRect(0, top, 482, control->height()))
            << control->objectName().toStdString();
        top += control->height();
    }
    EXPECT_EQ(window->Label1->text(), "正在转换,请稍等......");
    EXPECT_EQ(window->Label2->text(), "");
    EXPECT_EQ(window->Label3->text(), "已用时:0秒 ");
    // A one-second tick drives the elapsed-time line.
    EXPECT_EQ(window->Timer1->interval(), 1000);
}

// Counts the mouse and key events that reach the objects it watches.
class InputSpy : public QObject {
public:
    // Number of button presses, releases and key presses seen.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
            ++count;
            break;
        default:
            break;
        }
        // Returning false lets every event go on, so counting changes nothing.
        return false;
    }
};

// Over a skinned form, whose style sheet reaches every control inside the windows it owns, the texts are
// black and whole, and the window still takes no input from the mouse or the keyboard.
TEST_F(ProgressWindowTest, BlackWholeTextsOverASkinnedOwnerAndNoInput) {
    TForm owner(nullptr, "Form1");
    // The skin on the owner styles its own controls and those of the windows it owns.
    TSkinData skin(&owner);
    skin.SetActive(true);
    owner.show();
    ASSERT_TRUE(TSkinData::IsSkinned(&owner));

    for (bool bar : {true, false}) {
        if (bar) {
            // A bar window owned by the skinned form, then a percentage so that the bar's label
            // has text.
            ShowProgressBar("正在转换,请稍等......", 1, false, 100, false, false, &owner, false);
            SetProgress(42, -1);
        } else {
            // A text window: Label2 shows the second line in place of the bar.
            ShowProgressText("正在转换,请稍等......", "第二行", false, &owner, false, true);
        }
        Tf_qvprogress* window = TheWindow();
        ASSERT_NE(window, nullptr);
        // A longer elapsed text than 0 s, so a wider text must fit too.
        window->Label3->setText(QStringLiteral("已用时:1分钟2秒 "));
        // Lets the new text and style be laid out before sizes and pixels are read.
        QApplication::processEvents();

        EXPECT_EQ(testsupport::ClippedTexts(window), "");
        std::vector<QWidget*> texts = {window->Label1, window->Label3};
        // The bar's percentage is drawn by its child label, so that label is checked; the text
        // window checks Label2 instead.
        if (bar)
            texts.push_back(window->pbm->findChild<QLabel*>());
        else
            texts.push_back(window->Label2);
        // A greyed text has no pixel darker than its grey.
        for (QWidget* text : texts)
            EXPECT_TRUE(testsupport::ShowsColour(text, Qt::black)) << text->objectName().toStdString();

        // Every text in the window's font, the percentage too: none falls back to another.
        for (QWidget* control : window->findChildren<QWidget*>()) {
            if (!control->isVisibleTo(window))
                continue;
            // QFontInfo gives the font actually used for drawing, so a fallback family would show
            // up here.
            const QFontInfo drawn(control->font());
            EXPECT_EQ(drawn.family(), "AR PL UMing CN") << control->objectName().toStdString();
            EXPECT_EQ(drawn.pixelSize(), 13) << control->objectName().toStdString();
        }

        // Clicks and keys come to nothing inside the window.
        InputSpy spy;
        // Filters on every child, so an event that reaches any control is counted.
        for (QWidget* control : window->findChildren<QWidget*>())
            control->installEventFilter(&spy);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, window->Label1->geometry().center());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, window->pbm->geometry().center());
        QTest::keyClick(window, Qt::Key_Return);
        EXPECT_EQ(spy.count, 0);
        // No control took focus, and the window refuses focus outright.
        EXPECT_EQ(window->focusWidget(), nullptr);
        EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        EXPECT_TRUE(window->isVisible());
        // Closed before the next pass opens the other kind of window.
        CloseProgress();
    }
}

TEST_F(ProgressWindowTest, HeightFollowsTheShownControls) {
    // The heights add up from parts: 49 for the title and elapsed lines, 17 for the main bar, 17
    // for the sub bar and 33 for the second line. 49 + 17 + 17 + 33 = 116, and a text window with
    // its second line is 49 + 33 = 82.
    const struct {
        bool textWindow;
        bool secondLine;
        bool subBar;
        int height;
    } cases[] = {
        {false, true, true, 116},  {false, true, false, 99}, {false, false, true, 83},
        {false, false, false, 66}, {true, true, false, 82},  {true, false, false, 49},
    };
    for (const auto& c : cases) {
        if (c.textWindow)
            ShowProgressText("正在转换,请稍等......", "帧数:1", false, nullptr, false, c.secondLine);
        else
            ShowProgressBar("正在转换,请稍等......", 1, c.secondLine, 100, c.subBar, false, nullptr, false);
        Tf_qvprogress* window = TheWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->height(), c.height) << c.height;
        EXPECT_EQ(window->pbm->isVisible(), !c.textWindow) << c.height;
        EXPECT_EQ(window->pbd->isVisible(), c.subBar) << c.height;
        EXPECT_EQ(window->Label2->isVisible(), c.secondLine) << c.height;
        EXPECT_TRUE(window->Label3->isVisible()) << c.height;
        // The elapsed-time line stays inside the window.
        EXPECT_LE(window->Label3->geometry().bottom(), window->height() - 1) << c.height;
        CloseProgress();
        // Closing removes the window, so each case opens a new one at its own height.
        EXPECT_TRUE(ProgressWindows().isEmpty());
    }
}

TEST_F(ProgressWindowTest, AMaximumBelowTheThresholdOpensNothing) {
    const struct {
        int threshold;
        double maximum;
    } cases[] = {{1, 0}, {5, 4}, {0, 0.5}, {-3, 0.9}, {1, std::nan("")}};
    for (const auto& c : cases) {
        ShowProgressBar("x", c.threshold, false, c.maximum, false, false, nullptr, false);
        EXPECT_TRUE(ProgressWindows().isEmpty()) << c.threshold << " " << c.maximum;
        // Updates and closes with no window open do nothing.
        SetProgress(10, 100);
        SetProgressText("a", "b");
        CloseProgress();
        EXPECT_TRUE(ProgressWindows().isEmpty());
    }

    // A threshold below 1 counts as 1: a maximum of 1 opens.
    ShowProgressBar("x", -3, false, 1, false, false, nullptr, false);
    EXPECT_EQ(ProgressWindows().size(), 1);
}

TEST_F(ProgressWindowTest, AMaximumBelowTheThresholdLeavesAnOpenWindowAlone) {
    ShowProgressBar("first", 1, false, 100, false, false, nullptr, false);
    SetProgress(40, -1);
    // A maximum of 5 under a threshold of 10 is ignored even with a window open: the text, maximum
    // and percentage stay.
    ShowProgressBar("second", 10, false, 5, false, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Label1->text(), "first");
    EXPECT_EQ(window->pbm->MaxValue(), 100);
    EXPECT_EQ(window->pbm->PercentText(), "40%");
}

TEST_F(ProgressWindowTest, ASecondOpenReusesTheWindowAndItsHeight) {
    ShowProgressBar("one", 1, true, 100, true, false, nullptr, false);
    Tf_qvprogress* first = TheWindow();
    ASSERT_NE(first, nullptr);
    SetProgress(70, -1);

    // This open asks for a smaller layout, yet the window keeps the 116 height of the first open.
    ShowProgressBar("two", 1, false, 300, false, false, nullptr, false);
    ASSERT_EQ(ProgressWindows().size(), 1);
    EXPECT_EQ(TheWindow(), first);
    EXPECT_EQ(first->height(), 116);
    EXPECT_EQ(first->Label1->text(), "two");
    EXPECT_EQ(first->pbm->MaxValue(), 300);
    // The reopened bar starts over: position, bar and text agree.
    EXPECT_EQ(first->pbm->PositionValue(), 0);
    EXPECT_EQ(first->pbm->value(), 0);
    // The main bar keeps the title the first open gave it, though this open asked for no sub bar.
    EXPECT_EQ(first->pbm->PercentText(), "主进度:0%");

    ShowProgressText("three", "line", false, nullptr, false, true);
    ASSERT_EQ(ProgressWindows().size(), 1);
    EXPECT_EQ(first->height(), 116);
    EXPECT_EQ(first->Label1->text(), "three");
    EXPECT_EQ(first->Label2->text(), "line");
}

TEST_F(ProgressWindowTest, SetProgressMovesTheMainBar) {
    ShowProgressBar("x", 1, false, 200, false, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->pbm->PercentText(), "0%");

    // 50 of 200 is 25%, and a negative maximum keeps 200.
    SetProgress(50, -1);
    EXPECT_EQ(window->pbm->MaxValue(), 200);
    EXPECT_EQ(window->pbm->PercentText(), "25%");

    // A negative position counts one step on; a negative maximum keeps the current one.
    SetProgress(-1, -1);
    EXPECT_EQ(window->pbm->PositionValue(), 51);
    EXPECT_EQ(window->pbm->MaxValue(), 200);
    SetProgress(-1, -1);
    EXPECT_EQ(window->pbm->PositionValue(), 52);
    EXPECT_EQ(window->pbm->PercentText(), "26%");

    // 150 of the new maximum 100 shows 100%; the sub bar does not move.
    SetProgress(150, 100);
    EXPECT_EQ(window->pbm->MaxValue(), 100);
    EXPECT_EQ(window->pbm->PercentText(), "100%");
    EXPECT_EQ(window->pbd->PercentText(), "0%");
}

TEST_F(ProgressWindowTest, SubBarCarriesTitlesAndStaysAtZero) {
    ShowProgressBar("x", 1, false, 100, true, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    // Asking for a sub bar gives both bars their titles.
    EXPECT_EQ(window->pbm->PercentText(), "主进度:0%");
    EXPECT_EQ(window->pbd->PercentText(), "子进度:0%");
    // The sub bar's maximum is 0, a range of zero width.
    EXPECT_EQ(window->pbd->MaxValue(), 0);
    SetProgress(50, -1);
    // The position steps on to 51 and the maximum becomes 20; 51 of 20 is clamped to 100%, and
    // only the main bar changes.
    SetProgress(-1, 20);
    EXPECT_EQ(window->pbm->PercentText(), "主进度:100%");
    EXPECT_EQ(window->pbd->PercentText(), "子进度:0%");
}

TEST_F(ProgressWindowTest, SetProgressTextRewritesBothLines) {
    ShowProgressText("正在转换,请稍等......", "帧数:1", false, nullptr, false, true);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Label2->text(), "帧数:1");
    SetProgressText("正在转换,请稍等......", "帧数:25");
    EXPECT_EQ(window->Label1->text(), "正在转换,请稍等......");
    EXPECT_EQ(window->Label2->text(), "帧数:25");
    // A text window keeps its main bar hidden.
    EXPECT_FALSE(window->pbm->isVisible());
}

TEST_F(ProgressWindowTest, ElapsedTimeLineTicksOncePerSecond) {
    ShowProgressBar("x", 1, false, 100, false, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Label3->text(), "已用时:0秒 ");
    EXPECT_TRUE(window->Timer1->isActive());
    // The first tick, within three seconds, changes the text to one second.
    EXPECT_TRUE(WaitUntil([&] { return window->Label3->text() != "已用时:0秒 "; }, 3000));
    EXPECT_EQ(window->Label3->text(), "已用时:1秒 ");
    EXPECT_TRUE(window->Timer1->isActive());
    // 0 while the timer runs normally.
    EXPECT_EQ(window->Timer1Tag, 0);

    // Reopening does not restart the count.
    ShowProgressBar("y", 1, false, 100, false, false, nullptr, false);
    // The count continues from the first open and reaches 2 s.
    EXPECT_TRUE(WaitUntil([&] { return window->Label3->text() == "已用时:2秒 "; }, 3000));
}

TEST_F(ProgressWindowTest, StopProtocolEndsTheTimerAtItsNextTick) {
    ShowProgressBar("x", 1, false, 100, false, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    // Calls FormDestroy directly, to run the stop without going through CloseProgress.
    window->FormDestroy();
    // 2 marks a stop by FormDestroy; the timer has stopped by the time it returns.
    EXPECT_EQ(window->Timer1Tag, 2);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->Label3->text(), "已用时:0秒 "); // the stopping tick writes nothing
}

TEST_F(ProgressWindowTest, CloseDoesNotHangWhenTheTickNeverArrives) {
    ShowProgressBar("x", 1, false, 100, false, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    window->Timer1->blockSignals(true); // ticks happen but never reach the handler
    // Must return with the timer stopped although no tick ever reached the handler.
    window->FormDestroy();
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_EQ(window->Timer1Tag, 2);
}

TEST_F(ProgressWindowTest, ClosedByTheUserStopsTheTimer) {
    ShowProgressBar("x", 1, false, 100, false, false, nullptr, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    // A close by the user, not through CloseProgress.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Timer1->isActive());
    // 1 marks a stop caused by a user close.
    EXPECT_EQ(window->Timer1Tag, 1);
    // Still the open window: updates reach it, and CloseProgress removes it.
    SetProgress(30, -1);
    EXPECT_EQ(window->pbm->PercentText(), "30%");
    EXPECT_EQ(ProgressWindows().size(), 1);
}

TEST_F(ProgressWindowTest, CloseWithoutAWindowDoesNothing) {
    CloseProgress();
    CloseProgress();
    EXPECT_TRUE(ProgressWindows().isEmpty());
    SetProgress(1, 1);
    SetProgressText("a", "b");
    EXPECT_TRUE(ProgressWindows().isEmpty());
}

TEST_F(ProgressWindowTest, SurvivesCallsArrivingWhileItCloses) {
    ShowProgressBar("x", 1, false, 100, false, false, nullptr, false);
    ASSERT_EQ(ProgressWindows().size(), 1);
    int nested = 0;
    // Queued twice: a second close and updates arrive from inside the first close's event processing.
    auto reenter = [&] {
        ++nested;
        SetProgress(10, -1);
        SetProgressText("a", "b");
        CloseProgress();
    };
    // Zero-delay timers run only when events are processed; both have run by the time
    // CloseProgress returns, so the close processes events.
    QTimer::singleShot(0, reenter);
    QTimer::singleShot(0, reenter);
    CloseProgress();
    EXPECT_EQ(nested, 2);
    EXPECT_TRUE(ProgressWindows().isEmpty());
}

TEST_F(ProgressWindowTest, AnOpenArrivingWhileItClosesGetsAWindowOfItsOwn) {
    ShowProgressBar("old", 1, false, 100, false, false, nullptr, false);
    // The first event pass of the close posts the open, which then arrives after the old window is gone.
    QTimer::singleShot(0, [] {
        QTimer::singleShot(0, [] { ShowProgressBar("new", 1, false, 100, true, false, nullptr, false); });
    });
    CloseProgress();
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Label1->text(), "new");
    SetProgress(60, -1);
    // The new window was opened with a sub bar, which is why the main bar carries its title.
    EXPECT_EQ(window->pbm->PercentText(), "主进度:60%");
}

TEST_F(ProgressWindowTest, BelongsToTheGivenOwnerAndGivesItBackItsInput) {
    for (bool disable : {true, false}) {
        TForm owner(nullptr, "Form1");
        owner.show();
        // The last argument says whether the owner is disabled while the window is open.
        ShowProgressBar("x", 1, false, 100, false, false, &owner, disable);
        Tf_qvprogress* window = TheWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->OwnerForm(), &owner);
        // The window is added to the owner's components as a Form, and removed again on close.
        ASSERT_EQ(owner.Components().size(), 1u);
        EXPECT_EQ(owner.Components()[0].object, window);
        EXPECT_EQ(owner.Components()[0].kind, TComponentKind::Form);
        EXPECT_EQ(owner.isEnabled(), !disable);

        CloseProgress();
        // The owner is enabled again after the close in both cases.
        EXPECT_TRUE(owner.isEnabled());
        EXPECT_TRUE(owner.Components().empty());
    }
}

TEST_F(ProgressWindowTest, WithoutAnOwnerBelongsToTheActiveForm) {
    TForm active(nullptr, "Form1");
    active.show();
    // With no owner given, the active window becomes the owner.
    QApplication::setActiveWindow(&active);
    ASSERT_EQ(QApplication::activeWindow(), &active);
    // The fifth argument disables the owner here.
    ShowProgressText("x", "y", false, nullptr, true, true);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->OwnerForm(), &active);
    EXPECT_FALSE(active.isEnabled());
    CloseProgress();
    EXPECT_TRUE(active.isEnabled());
}

TEST_F(ProgressWindowTest, AnOwnerDestroyedFirstLeavesNoDanglingWindow) {
    auto owner = std::make_unique<TForm>(nullptr, "Form1");
    // The owner is disabled while the window is open, then destroyed before any close.
    ShowProgressBar("x", 1, false, 100, false, false, owner.get(), true);
    ASSERT_EQ(ProgressWindows().size(), 1);
    owner.reset();
    // Destroying the owner takes the window out of the list, so later calls find none.
    EXPECT_TRUE(ProgressWindows().isEmpty());
    SetProgress(10, -1);
    SetProgressText("a", "b");
    CloseProgress();
}

TEST_F(ProgressWindowTest, TransparentColourMakesTheBackgroundSeeThrough) {
    // true, false, true: a reused window must switch transparency both ways.
    for (bool transparent : {true, false, true}) {
        ShowProgressBar("x", 1, false, 100, false, transparent, nullptr, false);
        Tf_qvprogress* window = TheWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->TransparentColor, transparent);
        // The bottom rows hold no control: only the window's own background.
        const QImage image = window->grab().toImage();
        // Two pixels in from the left and bottom edges, below every control.
        const QColor corner = image.pixelColor(2, image.height() - 2);
        if (transparent)
            EXPECT_EQ(corner.alpha(), 0);
        else
            EXPECT_EQ(corner, QColor(Qt::white));
    }
}

TEST_F(ProgressWindowTest, AnOwnerSavedWhileItIsOpenWritesItsBoundsSection) {
    testsupport::TempDir dir;
    const std::string path = (dir / "state.ini").string();
    TForm owner(nullptr, "Form1");
    // No second line and no sub bar: 49 + 17 = 66 high.
    ShowProgressBar("x", 1, false, 100, false, false, &owner, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    // Saving the owner's state includes the owned progress window, under its object name.
    SaveFormState(&owner, path, 1);

    const QString text = QString::fromStdString(testsupport::ReadFile(path));
    const qsizetype section = text.indexOf("[f_qvprogress]");
    ASSERT_GE(section, 0) << text.toStdString();
    const QString bounds = text.mid(section);
    EXPECT_TRUE(bounds.contains("width=482")) << text.toStdString();
    EXPECT_TRUE(bounds.contains("height=66")) << text.toStdString();
    EXPECT_TRUE(bounds.contains(QString("left=%1").arg(window->x()))) << text.toStdString();
    // Its labels, bars and timer are no kinds the state file keeps.
    for (const char* name : {"Label1", "Label2", "Label3", "pbm", "pbd", "Timer1"})
        EXPECT_FALSE(text.contains(QString(name) + "=")) << name;
    CloseProgress(); // before its owner goes
}

// Counts the changes of a window's place among the windows (it was raised or lowered).
class StackingSpy : public QObject {
public:
    // Number of ZOrderChange events the window received.
    int changes = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ZOrderChange)
            ++changes;
        // Returns false, so the event is still handled.
        return false;
    }
};

// A box opened while the work goes on shows above the progress window, readable and clickable: the window's
// updates, which bring it to the front, leave it where it is while a box is shown, and do so again once the
// box is closed.
TEST_F(ProgressWindowTest, NeverComesToTheFrontOverABox) {
    TForm owner(nullptr, "Form1");
    owner.show();
    ShowProgressBar("正在转换,请稍等......", 1, false, 100, false, false, &owner, false);
    Tf_qvprogress* window = TheWindow();
    ASSERT_NE(window, nullptr);
    StackingSpy spy;
    window->installEventFilter(&spy);
    SetProgress(10, -1);
    EXPECT_GT(spy.changes, 0); // no box: to the front

    // A box as the program shows one while work is under way: modal, and on top like the window itself.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tunelay"),
                    QStringLiteral("Cannot ClearTasks while working."), QMessageBox::Ok, &owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.show();
    // Showing the box may itself reorder the windows, so counting starts after it.
    spy.changes = 0;
    for (int position = 20; position <= 90; position += 10)
        SetProgress(position, -1);
    // A text update must not bring the window forward either.
    SetProgressText("正在转换,请稍等......", "");
    EXPECT_EQ(spy.changes, 0);

    box.close();
    // Lets the close take effect before the next update.
    QApplication::processEvents();
    SetProgress(95, -1);
    EXPECT_GT(spy.changes, 0);
}
