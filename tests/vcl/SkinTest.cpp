#include "platform/vcl/Skin.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

struct MainLikeForm {
    TForm form{nullptr, QStringLiteral("Form1")};
    TSpeedButton* convert = nullptr; // Tag 99
    TSpeedButton* other = nullptr;
    TSpinEdit* spin = nullptr;
    TSkinData* skin = nullptr;

    MainLikeForm() {
        convert = new TSpeedButton(&form);
        convert->setObjectName(QStringLiteral("SpeedButton1"));
        convert->SetCaption(QStringLiteral("转换"));
        convert->setGeometry(10, 10, 81, 25);
        form.RegisterComponent(convert, TComponentKind::SpeedButton, 99);
        other = new TSpeedButton(&form);
        other->setObjectName(QStringLiteral("SpeedButton2"));
        other->SetCaption(QStringLiteral("转换"));
        other->setGeometry(10, 50, 81, 25);
        form.RegisterComponent(other, TComponentKind::SpeedButton, 0);
        spin = new TSpinEdit(&form);
        spin->setObjectName(QStringLiteral("SpinEdit1"));
        spin->setGeometry(10, 90, 121, 22);
        form.RegisterComponent(spin, TComponentKind::SpinEdit, 99);
        skin = new TSkinData(&form);
        form.resize(200, 140);
    }
};

bool SameLook(QWidget* a, QWidget* b) {
    return a->grab().toImage() == b->grab().toImage();
}

} // namespace

TEST(Skin, ControlsTaggedWithTheDisableTagKeepThePlainLook) {
    MainLikeForm f;
    f.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.form));
    ASSERT_TRUE(SameLook(f.convert, f.other));

    f.skin->SetActive(true);
    EXPECT_TRUE(f.skin->Active());
    EXPECT_FALSE(TSkinData::IsSkinned(f.convert));
    EXPECT_TRUE(TSkinData::IsSkinned(f.other));
    EXPECT_TRUE(TSkinData::IsSkinned(&f.form));
    // The spin edit is plain, its inner edit with it.
    EXPECT_FALSE(TSkinData::IsSkinned(f.spin));
    for (QWidget* part : f.spin->findChildren<QWidget*>())
        EXPECT_FALSE(TSkinData::IsSkinned(part));
    EXPECT_FALSE(SameLook(f.convert, f.other));

    // Off again: both look as they did.
    f.skin->SetActive(false);
    EXPECT_FALSE(TSkinData::IsSkinned(f.other));
    EXPECT_TRUE(SameLook(f.convert, f.other));
}

TEST(Skin, FormsShownLaterTakeItUnlessTaggedPlain) {
    MainLikeForm f;
    f.form.setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    f.skin->SetActive(true);
    EXPECT_TRUE(f.form.styleSheet().startsWith(QStringLiteral("QLabel { color: red; }")));

    TForm tool(&f.form, QStringLiteral("f_linkMedia"));
    auto* button = new TSpeedButton(&tool);
    tool.show();
    EXPECT_TRUE(TSkinData::IsSkinned(&tool));
    EXPECT_TRUE(TSkinData::IsSkinned(button));

    TForm progress(&f.form, QStringLiteral("f_qvprogress"));
    progress.Tag = 99;
    auto* bar = new TPanel(&progress);
    progress.show();
    EXPECT_FALSE(TSkinData::IsSkinned(&progress));
    EXPECT_FALSE(TSkinData::IsSkinned(bar));

    f.skin->SetActive(false);
    EXPECT_EQ(f.form.styleSheet(), QStringLiteral("QLabel { color: red; }"));
    EXPECT_FALSE(TSkinData::IsSkinned(button));
    EXPECT_TRUE(tool.styleSheet().isEmpty());
}

namespace {

// The darkest grey level of the pixels in rect of image.
int Darkest(const QImage& image, const QRect& rect) {
    int darkest = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

} // namespace

// A menu item that cannot be used looks so: the user sees at a glance what is unavailable (the tools while
// a request runs), instead of clicking an item that does nothing.
TEST(Skin, DisabledMenuItemsAreGreyed) {
    MainLikeForm f;
    auto* menu = new TPopupMenu(&f.form);
    menu->setObjectName(QStringLiteral("f1"));
    QAction* usable = menu->AddItem(QStringLiteral("w1"), QStringLiteral("多媒体文件连接"));
    QAction* unusable = menu->AddItem(QStringLiteral("d1"), QStringLiteral("多媒体文件截取"));
    unusable->setEnabled(false);
    f.form.show();
    f.skin->SetActive(true);
    ASSERT_TRUE(TSkinData::IsSkinned(menu));
    menu->popup(f.form.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));

    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The dark text of an item in use, a light grey one for the other.
    EXPECT_LT(Darkest(image, menu->actionGeometry(usable)), 80);
    EXPECT_GT(Darkest(image, menu->actionGeometry(unusable)), 120);
    // Hovering it does not light it up as an item to click.
    menu->setActiveAction(unusable);
    const QImage hovered = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect row = menu->actionGeometry(unusable);
    EXPECT_GT(qGray(hovered.pixel(row.left() + 2, row.center().y())), 200);
    menu->close();
}

TEST(Skin, AFormDestroyedWhileItsSkinIsOnTakesTheSkinAlongQuietly) {
    {
        // The skin made before the controls, as in a designed window: the form deletes the skin while its
        // controls are still being deleted around it.
        auto form = std::make_unique<TForm>(nullptr, QStringLiteral("Form1"));
        auto* skin = new TSkinData(form.get());
        for (int i = 0; i < 3; ++i) {
            auto* button = new TSpeedButton(form.get());
            button->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 1));
            form->RegisterComponent(button, TComponentKind::SpeedButton, i == 0 ? 99 : 0);
        }
        skin->SetActive(true);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The skin no longer watches the application: a form shown now stays plain.
    TForm later(nullptr, QStringLiteral("f_about"));
    later.show();
    EXPECT_FALSE(TSkinData::IsSkinned(&later));
}
