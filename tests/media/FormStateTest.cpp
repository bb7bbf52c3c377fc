#include "media/FormState.h"
#include "platform/os/ExePath.h"
#include "platform/os/Folders.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <QAction>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using testsupport::FolderEntries;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

const QSize kWorkArea(1280, 984);

// A window with one component of each handled kind, a few that are not handled, and (optionally) an owned
// window in the middle of its list, the way the progress window joins a window closed during a run.
struct FakeWindow {
    explicit FakeWindow(bool withOwnedWindow = false) {
        form = std::make_unique<TForm>(nullptr, "Form1");
        form->setGeometry(10, 20, 300, 200);

        speed = new TSpeedButton(form.get());
        speed->setObjectName("SpeedButton1");
        form->RegisterComponent(speed, TComponentKind::SpeedButton, 99);

        spin = new TSpinEdit(form.get());
        spin->setObjectName("SpinEdit2");
        spin->SetRange(0, 128);
        spin->SetText("20");
        form->RegisterComponent(spin, TComponentKind::SpinEdit);

        memo = new TMemo(form.get());
        memo->setObjectName("Memo1");
        memo->AddLine("log line");
        form->RegisterComponent(memo, TComponentKind::Memo, 1);

        radio = new TRadioGroup(form.get());
        radio->setObjectName("RadioGroup1");
        radio->SetItems({"a", "b", "c"});
        radio->SetItemIndex(1);
        form->RegisterComponent(radio, TComponentKind::RadioGroup);

        if (withOwnedWindow) {
            owned = new TForm(form.get(), "f_qvprogress"); // joins the owner's list here
            owned->setGeometry(5, 6, 320, 100);
        }

        edit = new TRzButtonEdit(form.get());
        edit->setObjectName("RzButtonEdit1");
        edit->SetText("/媒体/片段 1.mp4");
        form->RegisterComponent(edit, TComponentKind::ButtonEdit);

        skipped = new TRzButtonEdit(form.get());
        skipped->setObjectName("RzButtonEdit2");
        skipped->SetText("not saved");
        form->RegisterComponent(skipped, TComponentKind::ButtonEdit, 1);

        label = new TLabel(form.get());
        label->setObjectName("Label1");
        label->SetCaption("caption");
        form->RegisterComponent(label, TComponentKind::Label);

        track = new TTrackBar(form.get());
        track->setObjectName("TrackBar1");
        track->SetMax(100);
        track->SetPosition(42);
        form->RegisterComponent(track, TComponentKind::TrackBar);

        popup = new TPopupMenu(form.get());
        popup->setObjectName("PopupMenu2");
        popup->AddItem("N1", "one", true)->setChecked(true);
        popup->addSeparator();
        popup->AddItem("z1", "two", true);
        form->RegisterComponent(popup, TComponentKind::PopupMenu);

        auto* empty = new TPopupMenu(form.get());
        empty->setObjectName("PopupMenu3");
        form->RegisterComponent(empty, TComponentKind::PopupMenu);
    }

    std::unique_ptr<TForm> form;
    TForm* owned = nullptr;
    TSpeedButton* speed;
    TSpinEdit* spin;
    TMemo* memo;
    TRadioGroup* radio;
    TRzButtonEdit* edit;
    TRzButtonEdit* skipped;
    TLabel* label;
    TTrackBar* track;
    TPopupMenu* popup;
};

const char kGolden[] = "[Form1]\n"
                       "left=10\n"
                       "top=20\n"
                       "width=300\n"
                       "height=200\n"
                       "SpeedButton1=\n"
                       "SpinEdit2=20\n"
                       "RadioGroup1=1\n"
                       "RzButtonEdit1=/媒体/片段 1.mp4\n"
                       "TrackBar1=42\n"
                       "PopupMenu2_N1=1\n"
                       "PopupMenu2_z1=0\n"
                       "\n"
                       "[f_qvprogress]\n"
                       "left=5\n"
                       "top=6\n"
                       "width=320\n"
                       "height=100\n";

} // namespace

TEST(FormState, SaveWritesEveryHandledComponentInListOrderAndTheOwnedWindowInItsOwnSection) {
    TempDir dir;
    const auto path = dir / "state.ini";
    FakeWindow window(true);
    SaveFormState(window.form.get(), path.string(), 1);
    // The owner's keys after the owned window stay in the owner's section; the memo and the second edit carry
    // the skip tag, the label is no handled kind, the empty menu has no items and the separator no name.
    EXPECT_EQ(ReadFile(path), kGolden);
}

TEST(FormState, SaveKeepsOtherSectionsAndCommentsAndRestoreBringsEveryValueBack) {
    TempDir dir;
    const auto path = dir / "state.ini";
    WriteFile(path, "; written by hand\n[f_linkMedia]\nRadioGroup1=2\n\n[Form1]\nold=kept\nleft=1\n");
    // Shown windows, as a user closes them: their bounds are those of the client area.
    QRect savedBounds, savedOwnedBounds;
    {
        FakeWindow window(true);
        window.radio->SetItemIndex(-1);
        window.speed->SetHint("hidden text");
        window.form->show();
        window.owned->show();
        savedBounds = window.form->geometry();
        savedOwnedBounds = window.owned->geometry();
        SaveFormState(window.form.get(), path.string(), 1);
    }
    const std::string saved = ReadFile(path);
    const std::string head = "; written by hand\n[f_linkMedia]\nRadioGroup1=2\n\n[Form1]\nold=kept\nleft=";
    EXPECT_EQ(saved.rfind(head + std::to_string(savedBounds.x()) + "\n", 0), 0u) << saved;

    FakeWindow fresh(true);
    fresh.form->setGeometry(400, 300, 500, 400);
    fresh.owned->setGeometry(1, 1, 200, 90);
    fresh.spin->SetText("5");
    fresh.edit->SetText("other");
    fresh.skipped->SetText("untouched");
    fresh.track->SetPosition(7);
    fresh.popup->Item("N1")->setChecked(false);
    fresh.popup->Item("z1")->setChecked(true);
    fresh.form->show();
    fresh.owned->show();
    LoadFormState(fresh.form.get(), path.string(), true, false, 1, kWorkArea);

    EXPECT_EQ(fresh.form->geometry(), savedBounds);
    EXPECT_EQ(fresh.owned->geometry(), savedOwnedBounds);
    EXPECT_EQ(fresh.spin->Text(), "20");
    EXPECT_EQ(fresh.radio->ItemIndex(), -1);
    EXPECT_EQ(fresh.edit->Text(), "/媒体/片段 1.mp4");
    EXPECT_EQ(fresh.speed->Hint(), "hidden text");
    EXPECT_EQ(fresh.skipped->Text(), "untouched");
    EXPECT_EQ(fresh.track->Position(), 42);
    EXPECT_TRUE(fresh.popup->Item("N1")->isChecked());
    EXPECT_FALSE(fresh.popup->Item("z1")->isChecked());
    EXPECT_EQ(fresh.memo->Lines(), QStringList{"log line"});
}

// The window manager tells the frame's size only once a window is shown, and a window saves its state as it
// closes, hidden: a window comes back exactly as it went, whether or not its frame was known at either end.
TEST(FormState, BoundsComeBackTheSameWhetherTheFrameIsKnownOrNot) {
    TempDir dir;
    const auto path = dir / "state.ini";
    const QRect bounds(40, 50, 420, 260);
    for (bool shownAtSave : {true, false}) {
        for (bool shownAtRestore : {true, false}) {
            {
                FakeWindow window;
                window.form->setGeometry(bounds);
                window.form->show();
                ASSERT_EQ(window.form->geometry(), bounds);
                if (!shownAtSave)
                    window.form->hide();
                SaveFormState(window.form.get(), path.string(), 1);
            }
            FakeWindow fresh;
            if (shownAtRestore)
                fresh.form->show();
            LoadFormState(fresh.form.get(), path.string(), true, false, 1, kWorkArea);
            fresh.form->show();
            EXPECT_EQ(fresh.form->geometry(), bounds) << shownAtSave << shownAtRestore;
            // The frame, when the platform has one, stays around the same client area.
            EXPECT_TRUE(fresh.form->frameGeometry().contains(bounds)) << shownAtSave << shownAtRestore;
        }
    }
}

TEST(FormState, FirstRunRestoresNothingAndTheSaveThenWritesEveryKey) {
    TempDir dir;
    const auto path = dir / "state.ini";
    FakeWindow window(true);
    LoadFormState(window.form.get(), path.string(), false, false, 1, kWorkArea);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(window.form->frameGeometry(), QRect(10, 20, 300, 200));
    EXPECT_EQ(window.spin->Text(), "20");
    EXPECT_EQ(window.radio->ItemIndex(), 1);
    EXPECT_EQ(window.edit->Text(), "/媒体/片段 1.mp4");
    EXPECT_EQ(window.track->Position(), 42);
    EXPECT_TRUE(window.popup->Item("N1")->isChecked());
    SaveFormState(window.form.get(), path.string(), 1);
    EXPECT_EQ(ReadFile(path), kGolden);
}

// A spin edit's text that is no number comes back as stored (its value is then 0); other values that do not
// fit keep the current ones or come back in range.
TEST(FormState, ValuesThatDoNotFitKeepTheCurrentOnesOrComeBackInRange) {
    struct Case {
        const char* spinStored;
        const char* spinExpected;
        const char* radioStored;
        int radioExpected;
        const char* trackStored;
        int trackExpected;
        const char* itemStored;
        bool itemExpected;
    };
    // Current values: spin "20" in 0..128, radio 1 of 3 items, track 42 of 0..100, item N1 checked.
    const Case cases[] = {
        {"abc", "abc", "abc", 1, "x", 42, "yes", true},      {"", "", "3", 1, "", 42, "", true},
        {"500", "128", "-2", 1, "1000", 100, "0", false},    {"-3", "0", "-1", -1, "-5", 0, "2", true},
        {"99999999999", "128", "2", 2, "7", 7, "00", false}, {" 64 ", "64", "0", 0, "0", 0, "1", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto path = dir / "state.ini";
        WriteFile(path, std::string("[Form1]\nleft=abc\ntop=\nwidth=2000\nheight=40\nSpinEdit2=") +
                            c.spinStored + "\nRadioGroup1=" + c.radioStored + "\nTrackBar1=" + c.trackStored +
                            "\nPopupMenu2_N1=" + c.itemStored + "\n");
        FakeWindow window;
        window.form->setGeometry(-15, 30, 300, 200);
        LoadFormState(window.form.get(), path.string(), true, false, 1, kWorkArea);
        SCOPED_TRACE(c.spinStored);
        // left and top keep their current values and are still clamped; width and height come in range.
        EXPECT_EQ(window.form->frameGeometry(), QRect(0, 30, 1280, 80));
        EXPECT_EQ(window.spin->Text(), c.spinExpected);
        EXPECT_EQ(window.radio->ItemIndex(), c.radioExpected);
        EXPECT_EQ(window.track->Position(), c.trackExpected);
        EXPECT_EQ(window.popup->Item("N1")->isChecked(), c.itemExpected);
    }
}

TEST(FormState, BoundsAreClampedToTheWorkArea) {
    struct Case {
        QRect stored;
        QRect expected;
    };
    const Case cases[] = {
        {{10, 10, 2000, 300}, {10, 10, 1280, 300}},   // too wide
        {{10, 10, 400, 40}, {10, 10, 400, 80}},       // too low
        {{10, 10, 50, 2000}, {10, 10, 100, 984}},     // too narrow, too high
        {{-15, 10, 400, 300}, {0, 10, 400, 300}},     // left of the screen
        {{1280, 10, 400, 300}, {880, 10, 400, 300}},  // at the right edge
        {{10, 984, 400, 300}, {10, 684, 400, 300}},   // at the bottom edge
        {{10, -1, 400, 300}, {10, 0, 400, 300}},      // above the screen
        {{1000, 10, 400, 300}, {1000, 10, 400, 300}}, // partly outside: stays
        {{5000, 5000, 5000, 5000}, {0, 0, 1280, 984}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampFormBounds(c.stored, kWorkArea), c.expected) << c.stored.x() << "," << c.stored.y();
    // The minimum size wins on a work area smaller than it.
    EXPECT_EQ(ClampFormBounds(QRect(0, 0, 300, 300), QSize(60, 50)), QRect(0, 0, 100, 80));

    // The same rules through a restore from the file.
    TempDir dir;
    const auto path = dir / "state.ini";
    WriteFile(path, "[Form1]\nleft=1280\ntop=984\nwidth=400\nheight=300\n");
    FakeWindow window;
    LoadFormState(window.form.get(), path.string(), true, false, 1, kWorkArea);
    EXPECT_EQ(window.form->frameGeometry(), QRect(880, 684, 400, 300));
}

TEST(FormState, BoundsFlagsChooseBetweenStoredBoundsTheWorkAreaAndLeavingThemAlone) {
    TempDir dir;
    const auto path = dir / "state.ini";
    WriteFile(path, "[Form1]\nleft=100\ntop=110\nwidth=500\nheight=400\nTrackBar1=9\n");
    struct Case {
        bool restoreBounds;
        bool fill;
        QRect expected;
    };
    const Case cases[] = {
        {true, false, {100, 110, 500, 400}},
        {true, true, {100, 110, 500, 400}}, // restoring the bounds comes first
        {false, true, {0, 0, 1280, 984}},
        {false, false, {10, 20, 300, 200}},
    };
    for (const Case& c : cases) {
        FakeWindow window;
        LoadFormState(window.form.get(), path.string(), c.restoreBounds, c.fill, 1, kWorkArea);
        EXPECT_EQ(window.form->frameGeometry(), c.expected) << c.restoreBounds << c.fill;
        EXPECT_EQ(window.track->Position(), 9); // the controls come back in every case
    }
}

TEST(FormState, ComponentsWithTheSkipTagAreLeftOutButOwnedWindowsNeverAre) {
    TempDir dir;
    const auto path = dir / "state.ini";
    FakeWindow window(true); // the owned window joined the list with Tag 0
    SaveFormState(window.form.get(), path.string(), 0);
    EXPECT_EQ(ReadFile(path), "[Form1]\n"
                              "left=10\n"
                              "top=20\n"
                              "width=300\n"
                              "height=200\n"
                              "SpeedButton1=\n"
                              "RzButtonEdit2=not saved\n"
                              "\n"
                              "[f_qvprogress]\n"
                              "left=5\n"
                              "top=6\n"
                              "width=320\n"
                              "height=100\n");

    WriteFile(path, "[Form1]\nSpinEdit2=99\nRzButtonEdit2=restored\nRzButtonEdit1=ignored\n");
    FakeWindow fresh;
    LoadFormState(fresh.form.get(), path.string(), false, false, 0, kWorkArea);
    EXPECT_EQ(fresh.spin->Text(), "20");
    EXPECT_EQ(fresh.edit->Text(), "/媒体/片段 1.mp4");
    EXPECT_EQ(fresh.skipped->Text(), "restored");
}

TEST(FormState, LineBreaksInATextNeverBecomeKeysOrSections) {
    TempDir dir;
    const auto path = dir / "state.ini";
    const QString evil = "/a.mp4\r\nleft=900\n[f_qvprogress]\r\nwidth=1";
    {
        FakeWindow window;
        window.edit->SetText(evil);
        SaveFormState(window.form.get(), path.string(), 1);
    }
    FakeWindow fresh;
    fresh.edit->SetText("x");
    LoadFormState(fresh.form.get(), path.string(), true, false, 1, kWorkArea);
    EXPECT_EQ(fresh.edit->Text(), evil);
    EXPECT_EQ(fresh.form->frameGeometry(), QRect(10, 20, 300, 200));
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.find("[f_qvprogress]\n"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\nleft=900"), std::string::npos) << bytes;
}

TEST(FormState, AStateFileThatCannotBeReadOrWrittenNeverRaisesAndLeavesNothingBehind) {
    TempDir dir;
    const auto path = dir / "state.ini";
    fs::create_directories(path / "inside"); // a folder where the file should be
    FakeWindow window(true);
    window.form->setGeometry(-50, 20, 300, 200);
    EXPECT_NO_THROW(SaveFormState(window.form.get(), path.string(), 1));
    EXPECT_NO_THROW(LoadFormState(window.form.get(), path.string(), true, false, 1, kWorkArea));
    EXPECT_EQ(window.form->frameGeometry(), QRect(0, 20, 300, 200)); // the clamps still run
    EXPECT_EQ(window.spin->Text(), "20");
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_EQ(FolderEntries(dir.path()), std::set<std::string>{"state.ini"});
    EXPECT_EQ(FolderEntries(path), std::set<std::string>{"inside"});

    // A folder that does not exist: nothing is written and nothing raises.
    EXPECT_NO_THROW(SaveFormState(window.form.get(), (dir / "missing" / "state.ini").string(), 1));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(FormState, EmptyPathUsesTheStateFolderAndTheExeTitle) {
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", (dir / "config").string());
    os::ResetFolderChoiceForTests(false); // not beside the test executable
    const std::string expected = (dir / "config" / "tunelay" / (os::ExeTitle() + ".ini")).string();
    EXPECT_EQ(DefaultFormStatePath(), expected);
    {
        FakeWindow window;
        SaveFormState(window.form.get(), "", 1); // the state folder does not exist yet
    }
    EXPECT_NE(ReadFile(expected).find("TrackBar1=42\n"), std::string::npos);
    EXPECT_EQ(fs::status(dir / "config" / "tunelay").permissions() & fs::perms::all, fs::perms::owner_all);

    FakeWindow fresh;
    fresh.track->SetPosition(3);
    LoadFormState(fresh.form.get(), "", false, false, 1);
    EXPECT_EQ(fresh.track->Position(), 42);
    os::ResetFolderChoiceForTests(true);
}
