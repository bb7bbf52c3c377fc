#include "windows/about.h"

#include "platform/vcl/Controls.h"
#include "platform/vcl/Skin.h"
#include "tests/harness/ScriptedUi.h"
#include "tests/harness/WindowChecks.h"
#include "tests/windows/MainWindowFixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(About, ShowsTheProductTheVersionAndTheDisclaimer) {
    ScriptedUiScope ui;
    auto box = std::make_unique<Tf_about>(nullptr);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    EXPECT_EQ(f_about, box.get());

    EXPECT_EQ(box->objectName(), "f_about");
    EXPECT_EQ(box->windowTitle(), "关于......");
    EXPECT_EQ(box->size(), QSize(417, 232));
    EXPECT_EQ(box->Label1->Caption(), "Tunelay");
    EXPECT_EQ(box->Label1->font().family(), "AR PL UKai CN");
    EXPECT_EQ(box->Label1->font().pixelSize(), 21);
    EXPECT_EQ(box->Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(box->Label2->Caption(), "(Ver1.12 2017-11-12)");
    EXPECT_TRUE(box->Label2->font().bold());
    EXPECT_EQ(
        box->Label6->Caption(),
        "免责声明:你必须同意下面的说明才能使用本软件，如果不同意，请立即删除，如果您使用本软件，则表明您已"
        "接受了本声明。使用本软件的任何风险或后果由用户自负，本人不对使用这个软件造成的任何后果负责。");
    EXPECT_TRUE(box->Label6->wordWrap());
    EXPECT_EQ(box->Label3->Caption(), "© Tunelay");
    EXPECT_EQ(box->BitBtn1->text(), "退出");
    EXPECT_EQ(box->BitBtn1->geometry(), QRect(331, 193, 71, 25));
    // No contact details are published: the contact labels stay empty.
    EXPECT_EQ(box->Label4->Caption(), "");
    EXPECT_EQ(box->Label8->Caption(), "");
    EXPECT_EQ(box->Label9->Caption(), "");

    box.reset();
    EXPECT_EQ(f_about, nullptr);
}

TEST(About, EmptyLinksDoNothingAndTheButtonCloses) {
    ScriptedUiScope ui;
    Tf_about box(nullptr);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    for (QWidget* link : {static_cast<QWidget*>(box.Label8), static_cast<QWidget*>(box.Image1),
                          static_cast<QWidget*>(box.Label4), static_cast<QWidget*>(box.Label9)})
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
    EXPECT_TRUE(ui->urls.isEmpty());
    EXPECT_TRUE(ui->errors.isEmpty());
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.Label8->cursor().shape(), Qt::ArrowCursor);

    box.BitBtn1->click();
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Accepted);
}

// The box as the menu opens it over the skinned main window: every text whole and in the colour it was
// designed with, the title in its large font, the logo in its box.
class AboutFromTheMenu : public windowtest::MainWindowTest {};

TEST_F(AboutFromTheMenu, EveryTextWholeInItsColourAndTheLogoShown) {
    Open();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(f_about, nullptr);
        Tf_about& box = *f_about;
        // Closed whatever the checks find, so that the menu's modal showing ends.
        const auto close = qScopeGuard([&box] { box.BitBtn1->click(); });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        EXPECT_TRUE(TSkinData::IsSkinned(&box));
        EXPECT_EQ(testsupport::ClippedTexts(&box), "");

        EXPECT_TRUE(testsupport::ShowsColour(box.Label1, Qt::red, 40));
        EXPECT_EQ(box.Label1->font().family(), "AR PL UKai CN");
        EXPECT_EQ(box.Label1->font().pixelSize(), 21);
        for (TLabel* label : {box.Label2, box.Label3, box.Label6})
            EXPECT_TRUE(testsupport::ShowsColour(label, Qt::black, 40)) << label->objectName().toStdString();
        // The disclaimer's last line is there and ends above the contact line and the rule.
        EXPECT_LE(box.Label6->geometry().bottom(), box.Label4->y());
        EXPECT_LE(box.Label6->geometry().bottom(), box.Shape1->y());
        // In the program's font the disclaimer's four lines and the notice fill exactly their designed
        // places.
        EXPECT_EQ(box.Label6->geometry(), QRect(24, 116, 364, 52));
        EXPECT_EQ(box.Label3->geometry(), QRect(16, 199, 138, 13));
        // The texts keep their places: the labels grew about their designed lines.
        EXPECT_LE(std::abs(box.Label2->geometry().center().y() - (60 + 13 / 2)), 1);
        EXPECT_LE(std::abs(box.Label3->geometry().center().y() - (199 + 13 / 2)), 1);

        ASSERT_FALSE(box.Image1->pixmap().isNull());
        EXPECT_TRUE(testsupport::ShowsColour(box.Image1, QColor(0x1c, 0x4c, 0x8c), 30)); // the blue tile
        EXPECT_TRUE(testsupport::ShowsColour(box.Image1, QColor(0xff, 0xd2, 0x4a), 30)); // the note
        checked = true;
    });
    form->N7->trigger();
    EXPECT_TRUE(checked);
    EXPECT_EQ(f_about, nullptr);
}

} // namespace
