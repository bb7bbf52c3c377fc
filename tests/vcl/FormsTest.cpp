/*
 * Checks how TForm keeps its component list and its owned forms. Components holds entries in
 * registration order with their kind and tag. An owned form adds itself as a Form entry, and
 * entries leave the list when their object is deleted. Destroying an owner deletes its owned
 * forms, which must see no owner while that happens.
 */
#include "platform/vcl/Forms.h"
#include "platform/vcl/Controls.h"

#include "tests/vcl/QtPrinting.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace {

// A deleted object would show as "<null>", so a comparison catches an entry left behind after its
// object went away.
std::vector<QString> Names(const TForm& form) {
    std::vector<QString> names;
    for (const TComponentEntry& entry : form.Components())
        names.push_back(entry.object ? entry.object->objectName() : QStringLiteral("<null>"));
    return names;
}

} // namespace

TEST(Forms, OwnedFormIsListedWhileItExists) {
    TForm owner(nullptr, QStringLiteral("Form1"));
    auto* edit = new TRzButtonEdit(&owner);
    edit->setObjectName(QStringLiteral("RzButtonEdit1"));
    owner.RegisterComponent(edit, TComponentKind::ButtonEdit, 0);

    auto owned = std::make_unique<TForm>(&owner, QStringLiteral("f_qvprogress"));
    EXPECT_EQ(owned->OwnerForm(), &owner);
    EXPECT_EQ(owned->objectName(), QStringLiteral("f_qvprogress"));
    // The owned form registers itself after the button, with kind Form.
    ASSERT_EQ(owner.Components().size(), 2u);
    EXPECT_EQ(owner.Components()[1].kind, TComponentKind::Form);
    EXPECT_EQ(owner.Components()[1].object.data(), owned.get());

    owned.reset();
    EXPECT_EQ(Names(owner), std::vector<QString>{QStringLiteral("RzButtonEdit1")});
}

TEST(Forms, ComponentsKeepDesignOrderAndLeaveWhenDeleted) {
    TForm form(nullptr, QStringLiteral("f_linkMedia"));
    std::vector<QWidget*> buttons;
    for (int i = 1; i <= 3; ++i) {
        auto* button = new TSpeedButton(&form);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(i));
        // The last argument is the entry's tag; only the second button gets 99, read back at index
        // 1 below.
        form.RegisterComponent(button, TComponentKind::SpeedButton, i == 2 ? 99 : 0);
        buttons.push_back(button);
    }
    EXPECT_EQ(form.Components()[1].tag, 99);
    delete buttons[1];
    EXPECT_EQ(Names(form),
              (std::vector<QString>{QStringLiteral("SpeedButton1"), QStringLiteral("SpeedButton3")}));
    // A null object is not registered at all.
    form.RegisterComponent(nullptr, TComponentKind::Other);
    EXPECT_EQ(form.Components().size(), 2u);
}

TEST(Forms, DestroyingTheOwnerTakesTheOwnedFormAlong) {
    auto owner = std::make_unique<TForm>(nullptr, QStringLiteral("Form1"));
    QPointer<TForm> owned = new TForm(owner.get(), QStringLiteral("f_CutMedia"));
    owner.reset();
    EXPECT_TRUE(owned.isNull());
}

namespace {

// Records, as it goes, whether it still saw an owner: an owner being destroyed is no longer a form.
class RecordingForm : public TForm {
public:
    RecordingForm(TForm* owner, bool& sawOwner)
        : TForm(owner, QStringLiteral("f_qvprogress")), m_sawOwner(sawOwner) {}
    // This runs while the owner's destructor deletes its children. By then OwnerForm() must be
    // null, not a pointer to a form that is half torn down.
    ~RecordingForm() override { m_sawOwner = OwnerForm() != nullptr; }

private:
    bool& m_sawOwner;
};

} // namespace

TEST(Forms, AnOwnedFormDestroyedWithItsOwnerNeverReachesTheHalfDestroyedOwner) {
    bool sawOwner = true;
    auto owner = std::make_unique<TForm>(nullptr, QStringLiteral("Form1"));
    QPointer<TForm> owned = new RecordingForm(owner.get(), sawOwner);
    owner.reset();
    EXPECT_TRUE(owned.isNull());
    EXPECT_FALSE(sawOwner);

    // Destroyed on its own, it still leaves its living owner's list.
    TForm living(nullptr, QStringLiteral("Form1"));
    delete new RecordingForm(&living, sawOwner);
    EXPECT_TRUE(sawOwner);
    EXPECT_TRUE(living.Components().empty());
}

TEST(Forms, EscapeDoesNotCloseAForm) {
    TForm form(nullptr, QStringLiteral("Form1"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_TRUE(form.isVisible());
}
