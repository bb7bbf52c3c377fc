#include "windows/Application.h"

#include "windows/CutMedia.h"
#include "windows/LinkMedia.h"
#include "windows/Pictures.h"
#include "windows/ToolWindow.h"
#include "windows/about.h"

#include "media/qvProgress.h"
#include "platform/os/InstanceLock.h"
#include "platform/vcl/Controls.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/WindowChecks.h"
#include "tests/windows/MainWindowFixture.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

QImage IconPicture(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

class ApplicationTest : public windowtest::MainWindowTest {};

// The program speaks Chinese, and so do the buttons and labels of the boxes and dialogs Qt builds for it,
// whatever the user's own language.
TEST_F(ApplicationTest, StandardDialogsSpeakChinese) {
    PrepareApplication();

    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(u'&').remove(QStringLiteral("(Y)")),
              QStringLiteral("是"));

    // The file dialog that the desktop gets when it offers none of its own.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("文件类型：")) &&
                labels.contains(QStringLiteral("查找范围：")))
        << labels.join(u'|').toStdString();
}

// A tool window's close handler runs while the window is still on the screen, whichever way it is closed:
// only then does the window know where the window manager placed it, for its saved bounds.
class ClosingWindow : public TToolWindow {
public:
    ClosingWindow() : TToolWindow(nullptr, QStringLiteral("f_probe"), QStringLiteral("probe")) {}
    void FormShow(QObject*) override {}
    void FormClose(QObject*) override {
        ++closes;
        visibleAtClose = isVisible();
    }
    int closes = 0;
    bool visibleAtClose = false;
};

// A start that cannot take the instance lock says so in the standard error box: the file in the way, and why.
TEST(LockRefusal, TheErrorBoxNamesTheFileInTheWayAndWhy) {
    testsupport::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", dir.path().string());
    const std::filesystem::path lockFile = dir / "qvsoft_tunelay_1.lock";
    std::filesystem::create_directory(lockFile);
    testsupport::WriteFile(lockFile / "notes", "someone's");
    os::InstanceLock lock("qvsoft_tunelay_1");
    ASSERT_TRUE(lock.Refused());

    ScriptedUiScope ui;
    ShowLockRefusal(lock);
    EXPECT_EQ(ui->errors, QStringList{QString::fromStdString("程序锁文件不可用!\r\n" + lockFile.string() +
                                                             "\r\n是文件夹, 并且不是空的")});
    EXPECT_TRUE(ui->messages.empty());
}

TEST(ToolWindow, TheCloseHandlerRunsOnceBeforeTheWindowIsHidden) {
    const std::function<void(ClosingWindow&)> ways[] = {
        [](ClosingWindow& window) { window.close(); }, // the close box
        [](ClosingWindow& window) { window.accept(); },
        [](ClosingWindow& window) { window.reject(); },
    };
    for (const auto& closeIt : ways) {
        ClosingWindow window;
        window.show();
        closeIt(window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.closes, 1);
        EXPECT_TRUE(window.visibleAtClose);
    }
}

// Every window the program opens carries the program icon, the about box and the progress window included.
TEST_F(ApplicationTest, EveryWindowCarriesTheProgramIcon) {
    PrepareApplication();
    Open();
    const QImage icon = IconPicture(ProgramIcon());
    ASSERT_FALSE(icon.isNull());

    Tf_CutMedia cut(form.get(), *form->FFEncoder1);
    Tf_linkMedia join(form.get(), *form->FFEncoder1);
    Tf_about about(form.get());
    ShowProgressText("x", "y", false, form.get(), false, true);
    QStringList checked;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<TForm*>(window)) {
            EXPECT_EQ(IconPicture(window->windowIcon()), icon) << window->objectName().toStdString();
            checked << window->objectName();
        }
    }
    checked.sort();
    EXPECT_EQ(checked.join(u' ').toStdString(), "Form1 f_CutMedia f_about f_linkMedia f_qvprogress");
    CloseProgress();
}

// Every text of the main window and of the tools it opens shows whole, with the skin on, in the state a user
// sees them in: the cut tool with a file loaded and both marks set, the join tool with three files.
TEST_F(ApplicationTest, EveryTextOfTheWindowsShowsWhole) {
    Open();
    EXPECT_EQ(testsupport::ClippedTexts(form.get()), "");

    const std::filesystem::path video = dir / "media" / "clip.mp4";
    testsupport::MakeVideo(video, 2.0, 160, 120, 25, 440);
    bool cutChecked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(f_CutMedia, nullptr);
        Tf_CutMedia& cut = *f_CutMedia;
        const auto close = qScopeGuard([&cut] { cut.close(); });
        ASSERT_TRUE(testsupport::WaitUntil([&cut] { return !cut.Timer1->isActive(); }));
        ui->openAnswers.push_back({QString::fromStdString(video.string())});
        cut.RzButtonEdit1->Button()->click();
        ASSERT_TRUE(cut.b_b->isEnabled());
        cut.TrackBar1->SetPosition(10);
        cut.b_b->click();
        cut.TrackBar1->SetPosition(40);
        cut.b_e->click();
        EXPECT_EQ(testsupport::ClippedTexts(&cut), "");
        cutChecked = true;
    });
    form->d1->trigger();
    EXPECT_TRUE(cutChecked);

    bool joinChecked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(f_linkMedia, nullptr);
        Tf_linkMedia& join = *f_linkMedia;
        const auto close = qScopeGuard([&join] { join.SpeedButton5->click(); });
        ui->openAnswers.push_back({"/媒体/第一段.mp4", "/媒体/第二段.mp4", "/媒体/第三段.mp4"});
        join.SpeedButton1->click();
        EXPECT_EQ(join.Panel2->Caption(), "共3个文件,当前1个");
        EXPECT_EQ(testsupport::ClippedTexts(&join), "");
        joinChecked = true;
    });
    form->w1->trigger();
    EXPECT_TRUE(joinChecked);
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join(u'|').toStdString();
}

// The fonts that every visible control of window really draws with (after the skin's style sheet), the
// family and pixel size of each, except for the controls given their own.
QStringList FontsOtherThanTheProgramsIn(QWidget* window, const QList<QWidget*>& ownFonts = {}) {
    QApplication::processEvents();
    QStringList others;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const bool menu = qobject_cast<QMenu*>(widget) != nullptr;
        if ((widget->window() != window && !menu) || (!menu && !widget->isVisibleTo(window)) ||
            ownFonts.contains(widget))
            continue;
        const QFontInfo drawn(widget->font());
        if (drawn.family() != QStringLiteral("AR PL UMing CN") || drawn.pixelSize() != 13)
            others << QStringLiteral("%1 %2: %3 %4px")
                          .arg(widget->metaObject()->className(), widget->objectName(), drawn.family())
                          .arg(drawn.pixelSize());
    }
    return others;
}

// Every control of the tools, their pop-up menus included, draws its text in the main window's font, the
// 13-pixel stand-in for 宋体, with the skin on: no text falls back to another font for its digits and
// Latin letters. Only the about box's title has a font of its own.
TEST_F(ApplicationTest, EveryControlOfTheToolsUsesTheProgramsFont) {
    Open();
    struct Tool {
        QAction* item;
        std::function<QWidget*()> window;
    };
    const Tool tools[] = {
        {form->d1, [] { return static_cast<QWidget*>(f_CutMedia); }},
        {form->w1, [] { return static_cast<QWidget*>(f_linkMedia); }},
        {form->N7, [] { return static_cast<QWidget*>(f_about); }},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.item->text().toStdString());
        bool checked = false;
        QTimer::singleShot(0, [&] {
            QWidget* window = tool.window();
            ASSERT_NE(window, nullptr);
            const auto close = qScopeGuard([window] { window->close(); });
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            QList<QWidget*> ownFonts;
            if (f_about)
                ownFonts << f_about->Label1;
            EXPECT_EQ(FontsOtherThanTheProgramsIn(window, ownFonts).join(u'\n').toStdString(), "");
            checked = true;
        });
        tool.item->trigger();
        EXPECT_TRUE(checked);
    }
}

} // namespace
