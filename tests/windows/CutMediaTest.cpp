#include "windows/CutMedia.h"

#include "media/FormState.h"
#include "media/Probe.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/os/Folders.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Skin.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/ScriptedUi.h"
#include "tests/harness/TestSupport.h"
#include "tests/harness/UserFolders.h"
#include "tests/harness/WindowChecks.h"
#include "tests/windows/MainWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ProbeMedia;
using testsupport::RunFFmpeg;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString TimeLabel(int64_t microseconds) {
    return Q(FormatMsTime(microseconds / 1000));
}

// 24 flat grey frames at 10 frames per second, a key frame every 6; frame n has the luma 16 + 9 n, so the
// picture tells which frame is shown.
void MakeGreyFrames(const fs::path& path) {
    RunFFmpeg({"-f", "lavfi", "-i",
               "color=c=black:s=160x120:r=10:d=2.4,format=yuv420p,geq=lum=16+9*N:cb=128:cr=128", "-c:v",
               "mpeg4", "-q:v", "2", "-g", "6", "-sc_threshold", "1000000000", path.string()});
}

// 60 flat grey frames at 10 frames per second in H.264 with B-frames and a single key frame, as a phone's
// long groups of pictures are; frame n has the luma 16 + 3 n, losslessly coded.
void MakeLongGroupGreyFrames(const fs::path& path) {
    RunFFmpeg({"-f", "lavfi", "-i",
               "color=c=black:s=160x120:r=10:d=6,format=yuv420p,geq=lum=16+3*N:cb=128:cr=128", "-c:v",
               "libx264", "-qp", "0", "-bf", "3", "-g", "1000", "-sc_threshold", "0", path.string()});
}

// A tiny video of exactly frames frames at fps frames per second.
void MakeFrames(const fs::path& path, int frames, int fps) {
    RunFFmpeg({"-f", "lavfi", "-i", "color=c=blue:s=16x16:r=" + std::to_string(fps), "-frames:v",
               std::to_string(frames), "-c:v", "mpeg4", "-g", "100000", path.string()});
}

class CutMediaTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::RequireFFmpeg(); }

    // A new window, shown, with its deferred state restore done.
    Tf_CutMedia& Open() {
        window = std::make_unique<Tf_CutMedia>(nullptr, encoder);
        window->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->Timer1->isActive(); }, 5000));
        return *window;
    }

    // The user picks file with the field's button.
    void Choose(const fs::path& file) {
        ui->openAnswers.push_back({Q(file.string())});
        window->RzButtonEdit1->Button()->click();
    }

    bool Loaded() const {
        return window->TrackBar1->isEnabled() && window->b_b->isEnabled() && window->b_e->isEnabled() &&
               window->b_do->isEnabled();
    }

    // The index of the grey frame the preview shows, for frames whose luma grows by lumaStep from 16; -1
    // without a picture.
    int FrameShown(int lumaStep = 9) const {
        const QPixmap picture = window->Image1->pixmap();
        if (picture.isNull())
            return -1;
        const QImage image = picture.toImage();
        const int grey = qGray(image.pixel(image.width() / 2, image.height() / 2));
        return static_cast<int>(std::lround(grey * 219.0 / 255.0 / lumaStep));
    }

    // The slider is moved, and its picture has come.
    void Move(int position) {
        window->TrackBar1->SetPosition(position);
        WaitForPreview();
    }

    void WaitForPreview() {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->PreviewPending(); }, 10000));
    }

    // Key presses on the slider, all arriving at once, as they do while the window is busy.
    void PressKeys(const std::vector<Qt::Key>& keys) {
        for (const Qt::Key key : keys)
            QCoreApplication::postEvent(window->TrackBar1,
                                        new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    }

    testsupport::TempDir dir;
    testsupport::PrivateUserFolders folders{dir.path()};
    ScriptedUiScope ui;
    TFFEncoder encoder;
    std::unique_ptr<Tf_CutMedia> window;
};

// ---- Pure rules

TEST(CutMediaRules, SliderTimeIsTheShareOfTheDurationRoundedHalfToEven) {
    struct Case {
        int position, max;
        int64_t duration, expected;
    };
    const Case cases[] = {
        {33, 100, 10'000'000, 3'300'000},
        {100, 100, 10'000'000, 10'000'000},
        {0, 100, 10'000'000, 0},
        {5, 0, 10'000'000, 0},
        {0, -1, 10'000'000, 0},
        {1, 4, 10, 2}, // 2.5 -> 2
        {3, 4, 10, 8}, // 7.5 -> 8
        {1, 3, 10, 3}, // 3.33 -> 3
        {2, 3, 10, 7}, // 6.67 -> 7
        {32767, 32767, 7'200'000'000, 7'200'000'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tf_CutMedia::SliderTime(c.position, c.max, c.duration), c.expected)
            << c.position << "/" << c.max << " of " << c.duration;
    EXPECT_EQ(FormatMsTime(Tf_CutMedia::SliderTime(33, 100, 10'000'000) / 1000), "00:00:03.300");
}

TEST(CutMediaRules, FitRectCentresTheFrameWithMarginsRoundedHalfToEven) {
    struct Case {
        TRect source, target, expected;
    };
    const TRect area{0, 0, 706, 215};
    const Case cases[] = {
        {{0, 0, 640, 480}, area, {210, 0, 496, 215}},
        {{0, 0, 1280, 720}, area, {162, 0, 544, 215}},
        {{0, 0, 706, 215}, area, {0, 0, 706, 215}},
        {{0, 0, 706, 210}, area, {0, 2, 706, 213}},                 // margin 2.5 -> 2
        {{0, 0, 706, 208}, area, {0, 4, 706, 211}},                 // margin 3.5 -> 4
        {{0, 0, 1412, 430}, area, {0, 0, 706, 215}},                // equal ratios keep the full width
        {{0, 0, 160, 120}, {10, 20, 110, 220}, {10, 82, 110, 158}}, // a target away from the origin
        {{0, 0, 100, 400}, {0, 0, 100, 100}, {38, 0, 62, 100}},     // margin 37.5 -> 38
    };
    for (const Case& c : cases) {
        const TRect fitted = FitRect(c.source, c.target);
        EXPECT_EQ(fitted, c.expected) << c.source.Width() << "x" << c.source.Height() << " -> " << fitted.Left
                                      << "," << fitted.Top << "," << fitted.Right << "," << fitted.Bottom;
    }
    // A target or a source without area gives an empty rectangle, not a division by zero.
    EXPECT_EQ(FitRect({0, 0, 640, 480}, {5, 6, 5, 200}), (TRect{5, 6, 5, 6}));
    EXPECT_EQ(FitRect({0, 0, 0, 480}, area), (TRect{0, 0, 0, 0}));
}

// ---- Loading

TEST_F(CutMediaTest, SliderIsSetUpFromTheFrameCount) {
    struct Case {
        std::string name;
        int frames, fps;
        int max, frequency, pageSize;
    };
    const Case cases[] = {
        {"f250.mp4", 250, 25, 250, 25, 12},
        {"f10.mp4", 10, 25, 10, 1, 5},
        {"f9.mp4", 9, 25, 9, 1, 2},
        {"f50000.mp4", 50000, 1000, 32767, 3276, 1638},
    };
    Open();
    for (const Case& c : cases) {
        MakeFrames(dir / c.name, c.frames, c.fps);
        Choose(dir / c.name);
        ASSERT_TRUE(Loaded()) << c.name;
        EXPECT_EQ(window->Info().FrameCount, c.frames) << c.name;
        EXPECT_EQ(window->TrackBar1->Min(), 0);
        EXPECT_EQ(window->TrackBar1->Max(), c.max) << c.name;
        EXPECT_EQ(window->TrackBar1->Frequency(), c.frequency) << c.name;
        EXPECT_EQ(window->TrackBar1->PageSize(), c.pageSize) << c.name;
    }
    // Less than a twentieth of a second of sound: no tenth to count, one single position.
    testsupport::MakeTone(dir / "blip.wav", 440, 0.04);
    Choose(dir / "blip.wav");
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(window->TrackBar1->Max(), 0);
    EXPECT_EQ(window->TrackBar1->PageSize(), 2);
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
}

TEST_F(CutMediaTest, TypingLoadsTheFileWhenTheTextNamesItAndUnloadsWithoutAMessage) {
    const fs::path video = dir / "clip.mp4";
    MakeGreyFrames(video);
    Open();
    EXPECT_FALSE(Loaded());
    const QString name = Q(video.string());
    window->RzButtonEdit1->SetText(name.left(name.size() - 1)); // ".mp" names no file
    EXPECT_FALSE(Loaded());
    window->RzButtonEdit1->SetText(name);
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(window->LoadedFileHint(), name);
    EXPECT_EQ(window->Label6->Caption(), "00:00:00.000");
    EXPECT_EQ(window->Label5->Caption(), TimeLabel(window->Info().Duration));
    EXPECT_EQ(window->Info().FrameCount, 24);

    window->RzButtonEdit1->SetText(name + "x");
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(window->Label6->Caption(), "");
    EXPECT_EQ(window->Label5->Caption(), "");
    EXPECT_TRUE(window->Image1->pixmap().isNull());
    EXPECT_TRUE(ui->errors.isEmpty());
    EXPECT_TRUE(ui->messages.empty());

    // Back to the file loaded last: reloaded without a probe, the marks reset.
    window->RzButtonEdit1->SetText(name);
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(window->EndTime(), window->Info().Duration);
}

TEST_F(CutMediaTest, AFileThatIsNoMediaIsRefusedOnceAndLeavesNothingLoaded) {
    const fs::path good = dir / "clip.mp4";
    MakeGreyFrames(good);
    const fs::path empty = dir / "empty.mp4";
    testsupport::WriteFile(empty, "");
    Open();
    Choose(good);
    ASSERT_TRUE(Loaded());

    Choose(empty);
    EXPECT_EQ(ui->errors, QStringList{"文件不是有效的多媒体文件!\r\n" + Q(empty.string())});
    EXPECT_FALSE(Loaded());
    EXPECT_EQ(window->LoadedFileHint(), Q(good.string()));

    // The next change of the text probes again.
    ui->errors.clear();
    window->RzButtonEdit1->SetText(Q(empty.string()) + " ");
    window->RzButtonEdit1->SetText(Q(empty.string()));
    EXPECT_EQ(ui->errors.size(), 1);
}

// ---- Preview

TEST_F(CutMediaTest, LoadShowsTheFrameAtTheSliderAndOneStepDecodesOneFrame) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    Open();
    Choose(video);
    ASSERT_TRUE(Loaded());
    ASSERT_EQ(window->TrackBar1->Max(), 24);
    // The picture comes at once, and fits the preview area exactly.
    EXPECT_EQ(FrameShown(), 0);
    EXPECT_EQ(window->Label4->Caption(), "00:00:00.000");
    const QSize area = window->Panel3->contentsRect().size();
    const QSize picture = window->Image1->pixmap().size();
    EXPECT_TRUE(picture.width() == area.width() || picture.height() == area.height())
        << picture.width() << "x" << picture.height() << " in " << area.width() << "x" << area.height();

    struct Step {
        int position;
        int frame;
        const char* label;
    };
    const Step steps[] = {
        {5, 5, "00:00:00.500"},   // a jump seeks
        {6, 6, "00:00:00.600"},   // one step forward, onto the key frame
        {5, 5, "00:00:00.500"},   // one step back, from the key frame
        {4, 4, "00:00:00.400"},   // and back again
        {17, 17, "00:00:01.700"}, // between key frames: not the key frame after the target
        {13, 13, "00:00:01.300"}, // a jump back
        {0, 0, "00:00:00.000"},   // to the start
    };
    for (const Step& step : steps) {
        Move(step.position);
        EXPECT_EQ(FrameShown(), step.frame) << "position " << step.position;
        EXPECT_EQ(window->Label4->Caption(), step.label) << "position " << step.position;
    }

    // One position spanning two frames: one step still decodes exactly one frame.
    window->TrackBar1->SetMax(12);
    Move(2); // seeks to 0.4 s
    EXPECT_EQ(FrameShown(), 4);
    Move(3); // the next frame, not the one at 0.6 s
    EXPECT_EQ(FrameShown(), 5);
    EXPECT_EQ(window->CurrentTime(), 500000);
    Move(2);
    EXPECT_EQ(FrameShown(), 4);

    // The end of a drag repeats the position already handled: nothing is decoded.
    emit window->TrackBar1->sliderReleased();
    EXPECT_EQ(FrameShown(), 4);
    EXPECT_EQ(window->Label4->Caption(), "00:00:00.400");
    Move(3);
    EXPECT_EQ(FrameShown(), 5);

    // A target beyond the last frame decodes to the end and keeps the picture and the time.
    Move(12);
    EXPECT_EQ(FrameShown(), 5);
    EXPECT_EQ(window->Label4->Caption(), "00:00:00.500");
    EXPECT_TRUE(ui->errors.isEmpty());
}

// A phone video stored on its side is shown standing, fitted to the preview as a portrait picture, whether
// the slider jumps or steps.
TEST_F(CutMediaTest, APhoneVideoIsPreviewedUpright) {
    const fs::path video = dir / "phone.mp4";
    testsupport::MakeTurnedVideo(video, -90, 240, 400, 1.0); // red above blue when upright
    Open();
    Choose(video);
    ASSERT_TRUE(Loaded());
    const QRect area = window->Panel3->contentsRect();
    const TRect fitted = FitRect(TRect{0, 0, 240, 400}, TRect{0, 0, area.width(), area.height()});
    for (int position : {0, 12, 13, 12}) {
        SCOPED_TRACE(position);
        Move(position);
        const QImage picture = window->Image1->pixmap().toImage();
        ASSERT_EQ(picture.size(), QSize(fitted.Width(), fitted.Height()));
        EXPECT_LT(picture.width(), picture.height());
        const QRgb top = picture.pixel(picture.width() / 2, picture.height() / 16);
        const QRgb bottom = picture.pixel(picture.width() / 2, picture.height() * 15 / 16);
        EXPECT_TRUE(qRed(top) > 180 && qBlue(top) < 80) << std::hex << top;
        EXPECT_TRUE(qBlue(bottom) > 180 && qRed(bottom) < 80) << std::hex << bottom;
    }
    EXPECT_TRUE(ui->errors.isEmpty());
}

// Key presses that arrive while a picture is being made move the slider at once and make one picture, of
// the frame where the slider ends: never a picture for each position passed, and never the group of
// pictures decoded again for each step back.
TEST_F(CutMediaTest, FastArrowKeysMoveTheSliderAtOnceAndShowOnlyWhereItEnds) {
    const fs::path video = dir / "long-group.mp4";
    MakeLongGroupGreyFrames(video);
    Open();
    Choose(video);
    ASSERT_TRUE(Loaded());
    ASSERT_EQ(window->TrackBar1->Max(), 60);
    ASSERT_EQ(window->TrackBar1->PageSize(), 5);
    const TFFDecoder& decoder = encoder.EmbeddedDecoder();

    const std::vector<Qt::Key> twentyLeft(20, Qt::Key_Left);
    struct Case {
        const char* what;
        int from;
        std::vector<Qt::Key> keys;
        int end; // the slider's position at the end, which is also the frame shown
    };
    const Case cases[] = {
        {"twenty steps back", 50, twentyLeft, 30},
        {"twenty more", 30, twentyLeft, 10},
        {"forward and back",
         20,
         {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_Right},
         23},
        {"a page forward, then steps back", 30, {Qt::Key_PageUp, Qt::Key_Left, Qt::Key_Left}, 33},
        {"steps, a page back, a step", 40, {Qt::Key_Left, Qt::Key_Left, Qt::Key_PageDown, Qt::Key_Right}, 34},
        {"back beyond the start",
         3,
         {Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left},
         0},
        {"there and back again", 45, {Qt::Key_Left, Qt::Key_Left, Qt::Key_Right, Qt::Key_Right}, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Move(c.from);
        ASSERT_EQ(FrameShown(3), c.from);
        const TVideoFrameStatistics before = decoder.VideoFrameStatistics();

        PressKeys(c.keys);
        QCoreApplication::sendPostedEvents(window->TrackBar1, QEvent::KeyPress);
        EXPECT_EQ(window->TrackBar1->Position(), c.end); // at once
        WaitForPreview();

        EXPECT_EQ(FrameShown(3), c.end);
        EXPECT_EQ(window->CurrentTime(), c.end * 100'000);
        EXPECT_EQ(window->Label4->Caption(), TimeLabel(c.end * 100'000));
        const TVideoFrameStatistics after = decoder.VideoFrameStatistics();
        EXPECT_LE(after.PicturesCopied - before.PicturesCopied, 1u);
        // Stepping back through the 60 frames' single group by decoding it again for each step would take
        // hundreds of frames.
        EXPECT_LE(after.FramesDecoded - before.FramesDecoded, 60u);
    }
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
}

// A mark set right after fast key presses, before their picture has come, takes the time of the frame where
// the slider ended; a window closed meanwhile makes no picture.
TEST_F(CutMediaTest, AMarkSetBeforeThePictureCameTakesTheTimeWhereTheSliderEnded) {
    const fs::path video = dir / "long-group.mp4";
    MakeLongGroupGreyFrames(video);
    Open();
    Choose(video);
    ASSERT_TRUE(Loaded());
    Move(40);

    QSignalSpy startClicked(window->b_b, &QToolButton::clicked);
    PressKeys(std::vector<Qt::Key>(7, Qt::Key_Left));
    QMetaObject::invokeMethod(window->b_b, "click", Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return startClicked.count() == 1; }, 10000));
    EXPECT_EQ(window->TrackBar1->Position(), 33);
    EXPECT_EQ(window->StartTime(), 3'300'000);
    EXPECT_EQ(window->Label6->Caption(), "00:00:03.300");
    EXPECT_EQ(FrameShown(3), 33);
    WaitForPreview();
    EXPECT_EQ(FrameShown(3), 33);

    PressKeys(std::vector<Qt::Key>(5, Qt::Key_Left));
    QCoreApplication::sendPostedEvents(window->TrackBar1, QEvent::KeyPress);
    EXPECT_EQ(window->TrackBar1->Position(), 28);
    window->close();
    QTest::qWait(20);
    EXPECT_FALSE(window->PreviewPending());
    EXPECT_EQ(FrameShown(3), 33);
    EXPECT_EQ(encoder.EmbeddedDecoder().CurrentFileName(), "");
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
}

// A name typed into the field loads like a chosen one: the preview and the time label come up to the new
// file at the slider's position at once, and a mark takes only a time of the file loaded.
TEST_F(CutMediaTest, ATypedNameShowsItsFrameAtTheSliderAndMarksTakeOnlyItsTimes) {
    const fs::path grey = dir / "grey.mp4";
    MakeGreyFrames(grey); // 2.4 s, 24 positions
    const fs::path longer = dir / "long.mp4";
    testsupport::MakeVideo(longer, 6.0); // 150 positions
    Open();

    struct Case {
        int position;        // on the longer file
        int positionAfter;   // on the grey one
        int frame;           // grey frame shown, -1 for none
        int64_t currentTime; // of the grey file
    };
    const Case cases[] = {
        {10, 10, 10, 1'000'000},  // 0.4 s there, 1.0 s here
        {125, 24, 23, 2'300'000}, // 5 s there, the end of the grey file here: its last frame
    };
    for (const Case& c : cases) {
        Choose(longer);
        ASSERT_TRUE(Loaded());
        Move(c.position);
        ASSERT_GT(window->CurrentTime(), 0);

        // The user types the other name over the field's text.
        window->RzButtonEdit1->selectAll();
        QTest::keyClicks(window->RzButtonEdit1, Q(grey.string()));
        ASSERT_EQ(window->RzButtonEdit1->Text(), Q(grey.string()));
        ASSERT_TRUE(Loaded());
        EXPECT_EQ(window->TrackBar1->Position(), c.positionAfter);
        EXPECT_EQ(FrameShown(), c.frame) << c.position;
        EXPECT_EQ(window->CurrentTime(), c.currentTime) << c.position;
        EXPECT_EQ(window->Label4->Caption().toStdString(), TimeLabel(c.currentTime).toStdString())
            << c.position;

        window->b_bClick(window->b_b);
        EXPECT_EQ(window->StartTime(), c.currentTime);
        EXPECT_LE(window->StartTime(), window->Info().Duration);
        EXPECT_EQ(window->Label6->Caption().toStdString(), TimeLabel(c.currentTime).toStdString());
    }
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
}

TEST_F(CutMediaTest, WithoutVideoTheTimeFollowsTheSliderAndNothingIsDrawn) {
    const fs::path tone = dir / "tone.mp3";
    testsupport::MakeTone(tone, 440, 3.0);
    Open();
    Choose(tone);
    ASSERT_TRUE(Loaded());
    EXPECT_FALSE(window->Info().HasVideo);
    const int max = window->TrackBar1->Max();
    EXPECT_NEAR(max, 30, 1); // one position per tenth of a second
    for (int position : {10, 11, max, 0}) {
        Move(position);
        const int64_t expected = Tf_CutMedia::SliderTime(position, max, window->Info().Duration);
        EXPECT_EQ(window->CurrentTime(), expected);
        EXPECT_EQ(window->Label4->Caption(), TimeLabel(expected));
    }
    EXPECT_TRUE(window->Image1->pixmap().isNull());
}

TEST(CutMediaDraw, NothingIsDrawnWithoutAreaOrWithoutAWindow) {
    QImage frame(160, 120, QImage::Format_RGB32);
    frame.fill(Qt::gray);
    QImage view;
    ASSERT_EQ(f_CutMedia, nullptr);
    DrawPreview(view, frame);
    EXPECT_TRUE(view.isNull());

    TFFEncoder encoder;
    Tf_CutMedia window(nullptr, encoder);
    f_CutMedia = &window;
    window.Panel3->resize(0, 100);
    DrawPreview(view, frame);
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(window.Image1->pixmap().isNull());
    DrawPreview(view, QImage());
    EXPECT_TRUE(view.isNull());

    window.Panel3->resize(320, 100);
    DrawPreview(view, frame);
    EXPECT_EQ(view.size(), QSize(134, 100)); // margins of 93.33 on either side
    EXPECT_EQ(window.Image1->pixmap().size(), QSize(134, 100));
    f_CutMedia = nullptr;
}

// ---- Marks

TEST_F(CutMediaTest, MarkMenusOpenOnlyWithAFileAndSetTheEnds) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    Open();
    const auto requestMenu = [this](QWidget* label) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(label, &event);
    };
    requestMenu(window->Label6);
    requestMenu(window->Label5);
    EXPECT_FALSE(window->PopupMenu1->isVisible());
    EXPECT_FALSE(window->PopupMenu2->isVisible());

    Choose(video);
    ASSERT_TRUE(Loaded());
    requestMenu(window->Label6);
    EXPECT_TRUE(window->PopupMenu1->isVisible());
    window->PopupMenu1->hide();

    Move(7);
    window->b_b->click();
    EXPECT_EQ(window->StartTime(), 700000);
    EXPECT_EQ(window->Label6->Caption(), "00:00:00.700");
    Move(9);
    window->b_e->click();
    EXPECT_EQ(window->EndTime(), 900000);
    EXPECT_EQ(window->Label5->Caption(), "00:00:00.900");

    window->z1->trigger(); // "最小"
    EXPECT_EQ(window->StartTime(), 0);
    EXPECT_EQ(window->Label6->Caption(), "00:00:00.000");
    window->N1->trigger(); // "最大"
    EXPECT_EQ(window->EndTime(), window->Info().Duration);
    EXPECT_EQ(window->Label5->Caption(), TimeLabel(window->Info().Duration));

    // Choosing the same file again reloads it: the marks go back to the whole length.
    window->b_b->click();
    Choose(video);
    EXPECT_EQ(window->StartTime(), 0);
    EXPECT_EQ(window->Label6->Caption(), "00:00:00.000");
}

TEST_F(CutMediaTest, AnEndNotAfterTheStartIsRefusedBeforeAnyDialog) {
    const fs::path tone = dir / "tone.mp3";
    testsupport::MakeTone(tone, 440, 3.0);
    Open();
    Choose(tone);
    ASSERT_TRUE(Loaded());

    // Start at the very end, end at the full length.
    Move(window->TrackBar1->Max());
    window->b_b->click();
    window->N1->trigger();
    EXPECT_EQ(window->StartTime(), window->Info().Duration);
    window->b_do->click();

    // End before start.
    Move(10);
    window->b_e->click();
    Move(20);
    window->b_b->click();
    window->b_do->click();

    EXPECT_EQ(ui->MessageTexts(), (QStringList{"截止时间应大于起始时间!", "截止时间应大于起始时间!"}));
    EXPECT_EQ(ui->messages.front().caption, "提示");
    EXPECT_TRUE(ui->saveRequests.empty());
    EXPECT_TRUE(ui->errors.isEmpty());
}

// ---- Cutting

TEST_F(CutMediaTest, CutWritesTheStretchBetweenTheMarksWithTheChosenStreams) {
    const fs::path source = dir / "source.mp4";
    testsupport::MakeVideo(source, 4.0, 160, 120, 25, 440);
    Open();
    Choose(source);
    ASSERT_TRUE(Loaded());
    ASSERT_EQ(window->TrackBar1->Max(), 100);

    struct Case {
        int type;
        std::string output;
        int videoStreams, audioStreams;
    };
    const Case cases[] = {{0, "both.mp4", 1, 1}, {1, "sound.mp4", 0, 1}, {2, "picture.mp4", 1, 0}};
    for (const Case& c : cases) {
        Move(25);
        window->b_b->click();
        Move(75);
        window->b_e->click();
        ASSERT_EQ(window->StartTime(), 1'000'000);
        ASSERT_EQ(window->EndTime(), 3'000'000);
        window->RadioGroup1->Item(c.type)->click();
        ui->messages.clear();
        ui->saveAnswers.push_back(Q((dir / c.output).string()));
        window->b_do->click();

        ASSERT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
        EXPECT_EQ(ui->MessageTexts(), QStringList{"转换完毕!"});
        const testsupport::ProbedMedia probed = ProbeMedia(dir / c.output);
        ASSERT_TRUE(probed.ok) << c.output;
        EXPECT_NEAR(probed.duration, 2.0, 0.15) << c.output;
        EXPECT_EQ(probed.count("video"), c.videoStreams) << c.output;
        EXPECT_EQ(probed.count("audio"), c.audioStreams) << c.output;

        // The source is loaded again with fresh marks, and the preview works on it.
        EXPECT_TRUE(Loaded());
        EXPECT_EQ(window->Label6->Caption(), "00:00:00.000");
        EXPECT_EQ(window->EndTime(), window->Info().Duration);
        EXPECT_EQ(encoder.EmbeddedDecoder().CurrentFileName(), source.string());
    }
    EXPECT_EQ(ui->saveRequests.front().request.defaultExt, "mp4");
}

TEST_F(CutMediaTest, ACutWithoutPictureInItsWindowFailsAndSaysWhy) {
    // A recorder's transport stream, 4 s of picture and sound, marked from 3 s; then, before the cut, the
    // recording is replaced by one whose picture stops at 2 s under 4 s of sound.
    const fs::path source = dir / "recording.ts";
    const auto record = [&](double pictureSeconds) {
        RunFFmpeg({"-f", "lavfi", "-i",
                   "testsrc=size=160x120:rate=25:duration=" + std::to_string(pictureSeconds), "-f", "lavfi",
                   "-i", "aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=44100:d=4", "-c:v", "mpeg4",
                   "-c:a", "mp2", source.string()});
    };
    record(4);
    Open();
    Choose(source);
    ASSERT_TRUE(Loaded());
    Move(window->TrackBar1->Max() * 3 / 4);
    window->b_b->click();
    ASSERT_GT(window->StartTime(), 2'500'000);
    record(2);

    const fs::path output = dir / "cut.mp4";
    ui->saveAnswers.push_back(Q(output.string()));
    window->b_do->click();
    EXPECT_TRUE(ui->messages.empty()) << ui->MessageTexts().join("|").toStdString();
    ASSERT_EQ(ui->errors.size(), 1);
    const std::string error = ui->errors.front().toStdString();
    EXPECT_EQ(error.rfind("不能进行转换!\r\nOutput file '" + output.string() +
                              "' would have no video: the picture of '" + source.string() + "' ends at ",
                          0),
              0u)
        << error;
    EXPECT_NE(error.find(" s, before the chosen time window"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CutMediaTest, TheSourceIsRefusedAsOutputAndStaysWhole) {
    const fs::path source = dir / "source.mp4";
    testsupport::MakeVideo(source, 2.0, 160, 120, 25, 440);
    const std::string before = testsupport::ReadFile(source);
    Open();
    Choose(source);
    ASSERT_TRUE(Loaded());
    Move(10);
    window->b_b->click();
    Move(30);
    window->b_e->click();

    ui->saveAnswers.push_back(Q(source.string()));
    window->b_do->click();
    EXPECT_EQ(ui->errors, QStringList{"输出文件不能与输入文件相同!\r\n" + Q(source.string())});
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(testsupport::ReadFile(source), before);

    // The marks are kept for another try and the preview still finds its frames.
    EXPECT_EQ(window->StartTime(), 400000);
    EXPECT_EQ(window->EndTime(), 1200000);
    Move(40);
    EXPECT_EQ(window->Label4->Caption(), "00:00:01.600");
    EXPECT_FALSE(window->Image1->pixmap().isNull());

    // A cancelled save dialog ends the cut silently.
    ui->errors.clear();
    window->b_do->click();
    EXPECT_TRUE(ui->errors.isEmpty());
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(CutMediaTest, AWindowClosedWhileItsCutRunsLetsTheCutFinishAndLeavesTheDecoderClosed) {
    const fs::path source = dir / "source.mp4";
    testsupport::MakeVideo(source, 2.0, 160, 120, 25, 440);
    Open();
    Choose(source);
    ASSERT_TRUE(Loaded());
    window->N1->trigger();

    // The close arrives while the cut waits for the encoder, which keeps events flowing.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    ui->saveAnswers.push_back(Q((dir / "cut.mp4").string()));
    window->b_do->click();

    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
    EXPECT_EQ(ui->MessageTexts(), QStringList{"转换完毕!"});
    EXPECT_NEAR(ProbeMedia(dir / "cut.mp4").duration, 2.0, 0.15);
    EXPECT_EQ(encoder.EmbeddedDecoder().CurrentFileName(), "");
}

// While its own cut runs, and also in the moment after the run has ended and before the cut has seen it, the
// tool's file button and cut button are refused at once, once per press and before they ask for a file (a
// dialog left open would hold back the cut's end); the slider moves without a word, since the decoder is
// the cut's. Once the cut is over the preview shows the frame at the slider, and the next cut works.
TEST_F(CutMediaTest, WhileItsCutRunsItsRequestsAreRefusedAtOnceAndThePreviewSaysNothing) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    Open();
    Choose(video);
    ASSERT_TRUE(Loaded());
    const size_t opened = ui->openRequests.size();

    testsupport::AtTheEndOfARun meanwhile([this] { return encoder.Running(); },
                                          [this] { return encoder.AllFinished(); },
                                          [this] {
                                              window->RzButtonEdit1->Button()->click();
                                              window->b_do->click();
                                              for (const int position : {3, 4, 10, 17})
                                                  Move(position);
                                          });
    ui->saveAnswers.push_back(Q((dir / "cut.mp4").string()));
    {
        testsupport::HangGuard guard(120, "the cut whose run had ended when the tool was used");
        window->b_do->click();
    }
    ASSERT_TRUE(meanwhile.Done());
    const QString refused = QStringLiteral("Cannot ClearTasks while working.");
    EXPECT_EQ(ui->errors, (QStringList{refused, refused}));
    EXPECT_EQ(ui->openRequests.size(), opened);
    EXPECT_EQ(ui->saveRequests.size(), 1u);
    EXPECT_EQ(ui->MessageTexts(), QStringList{"转换完毕!"});
    EXPECT_NEAR(ProbeMedia(dir / "cut.mp4").duration, 2.4, 0.15);

    ASSERT_TRUE(Loaded());
    EXPECT_EQ(window->TrackBar1->Position(), 17);
    EXPECT_EQ(FrameShown(), 17);
    EXPECT_EQ(window->Label4->Caption(), "00:00:01.700");
    ui->saveAnswers.push_back(Q((dir / "cut2.mp4").string()));
    window->b_do->click();
    EXPECT_EQ(ui->errors.size(), 2);
    EXPECT_EQ(ui->MessageTexts(), (QStringList{"转换完毕!", "转换完毕!"}));
    EXPECT_NEAR(ProbeMedia(dir / "cut2.mp4").duration, 2.4, 0.15);
}

// ---- State

TEST_F(CutMediaTest, CloseSavesTheStateAndTheNextWindowComesBackToIt) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    Open();
    Choose(video);
    ASSERT_TRUE(Loaded());
    Move(13);
    window->RadioGroup1->Item(2)->click();
    const QRect bounds = window->geometry();
    window->close();
    EXPECT_EQ(encoder.EmbeddedDecoder().CurrentFileName(), "");
    window.reset();
    EXPECT_EQ(f_CutMedia, nullptr);

    // The keys in the order of the window's design.
    const std::string expected =
        "[f_CutMedia]\nleft=" + std::to_string(bounds.x()) + "\ntop=" + std::to_string(bounds.y()) +
        "\nwidth=" + std::to_string(bounds.width()) + "\nheight=" + std::to_string(bounds.height()) +
        "\nRzButtonEdit1=" + video.string() +
        "\nb_b=\nb_e=\nTrackBar1=13\nb_do=\nRadioGroup1=2\nPopupMenu1_z1=0\n"
        "PopupMenu2_N1=0\n";
    EXPECT_EQ(testsupport::ReadFile(DefaultFormStatePath()), expected);

    Open();
    EXPECT_EQ(f_CutMedia, window.get());
    EXPECT_EQ(window->RzButtonEdit1->Text(), Q(video.string()));
    ASSERT_TRUE(Loaded());
    EXPECT_EQ(window->TrackBar1->Position(), 13);
    EXPECT_EQ(window->RadioGroup1->ItemIndex(), 2);
    // The restored position is previewed at once.
    EXPECT_EQ(FrameShown(), 13);
    EXPECT_EQ(window->Label4->Caption(), "00:00:01.300");
    EXPECT_TRUE(ui->errors.isEmpty());
}

TEST_F(CutMediaTest, ReopensExactlyAsItClosed) {
    Open();
    const QRect bounds(60, 70, 650, 400);
    window->setGeometry(bounds);
    for (int reopening = 0; reopening < 3; ++reopening) {
        window->close();
        window.reset();
        Open();
        EXPECT_EQ(window->geometry(), bounds) << reopening;
    }
}

// Runs action once inside the window's restore of its saved state, which lets events run: the action is
// posted as the restore's timer fires, and the restore's own event processing runs it.
class DuringTheRestore : public QObject {
public:
    DuringTheRestore(Tf_CutMedia& window, std::function<void()> action) : m_action(std::move(action)) {
        window.Timer1->installEventFilter(this);
    }
    bool Done() const { return m_done; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer && !m_posted) {
            m_posted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_done = true;
                    m_action();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_action;
    bool m_posted = false;
    bool m_done = false;
};

// A file picked while the window restores its saved state is loaded once the restore is over: a file that
// is refused gives one box, not one for the pick and another for the restore that went on after it.
TEST_F(CutMediaTest, AFilePickedWhileTheStateIsRestoredIsLoadedOnceAfterIt) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    const fs::path bogus = dir / "bogus.mp4";
    testsupport::WriteFile(bogus, "not a video");
    struct Case {
        const char* what;
        fs::path file;
        int errors;
        bool loaded;
    };
    const Case cases[] = {
        {"a file that is no media", bogus, 1, false},
        {"a video", video, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(DefaultFormStatePath());
        ui->errors.clear();
        window = std::make_unique<Tf_CutMedia>(nullptr, encoder);
        DuringTheRestore pick(*window, [&] {
            ui->openAnswers.push_back({Q(c.file.string())});
            window->RzButtonEdit1->Button()->click();
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pick.Done() && !window->Timer1->isActive(); }, 5000));
        testsupport::PumpEvents(50);

        ASSERT_EQ(ui->errors.size(), c.errors) << ui->errors.join("|").toStdString();
        if (c.errors > 0) {
            EXPECT_TRUE(ui->errors[0].contains(Q(c.file.string()))) << ui->errors[0].toStdString();
        }
        EXPECT_EQ(window->RzButtonEdit1->Text(), Q(c.file.string()));
        EXPECT_EQ(Loaded(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(FrameShown(), 0);
        }
        window->close();
        window.reset();
    }
}

// Closed while it restores its saved state, the window leaves the decoder closed, although the restored
// file name has opened it again after the close.
TEST_F(CutMediaTest, ClosedWhileItRestoresItsStateItLeavesTheDecoderClosed) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    Open();
    Choose(video);
    window->close();
    window.reset();

    window = std::make_unique<Tf_CutMedia>(nullptr, encoder);
    DuringTheRestore close(*window, [this] { window->close(); });
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return close.Done() && !window->Timer1->isActive(); }, 5000));
    testsupport::PumpEvents(50);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(encoder.EmbeddedDecoder().CurrentFileName(), "");
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
}

// ---- Look

// The picture is fitted to the preview area again whenever the window is resized, without waiting for the
// slider to move.
TEST_F(CutMediaTest, ThePreviewIsFittedToItsAreaWhenTheWindowIsResized) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    Open();
    Choose(video);
    ASSERT_FALSE(window->Image1->pixmap().isNull());
    for (const QSize size : {QSize(900, 600), QSize(420, 330), QSize(706, 366)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QApplication::processEvents();
        const QRect area = window->Panel3->contentsRect();
        const TRect fitted = FitRect(TRect{0, 0, 160, 120},
                                     TRect{area.left(), area.top(), area.right() + 1, area.bottom() + 1});
        EXPECT_EQ(window->Image1->pixmap().size(), QSize(fitted.Width(), fitted.Height()));
        EXPECT_EQ(FrameShown(), 0);
    }
}

TEST_F(CutMediaTest, ARestoredFileThatIsNoLongerMediaGivesOneErrorBox) {
    const fs::path video = dir / "grey.mp4";
    MakeGreyFrames(video);
    Open();
    Choose(video);
    window->close();
    window.reset();

    testsupport::WriteFile(video, "not a video any more");
    Open();
    EXPECT_EQ(ui->errors.size(), 1) << ui->errors.join("|").toStdString();
    EXPECT_FALSE(Loaded());
}

// The tool as the menu opens it over the skinned main window.
class CutMediaFromTheMenu : public windowtest::MainWindowTest {};

// At its design size the bands and the controls sit where they were designed: the file band, the preview
// area of 706 x 215, the bottom band of 110 with the output type and the cut button whole at its right end.
// Loading a file and setting the marks moves no button.
TEST_F(CutMediaFromTheMenu, BandsAndControlsSitAsDesignedAndNothingMovesWhenAFileLoads) {
    Open();
    const fs::path video = dir / "media" / "clip.mp4";
    testsupport::MakeVideo(video, 2.0, 160, 120, 25, 440);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_NE(f_CutMedia, nullptr);
        Tf_CutMedia& cut = *f_CutMedia;
        const auto close = qScopeGuard([&cut] { cut.close(); });
        ASSERT_TRUE(QTest::qWaitFor([&cut] { return !cut.Timer1->isActive(); }, 5000));
        QApplication::processEvents();
        EXPECT_TRUE(TSkinData::IsSkinned(&cut));

        EXPECT_EQ(cut.size(), QSize(706, 366));
        EXPECT_EQ(cut.Panel1->geometry(), QRect(0, 0, 706, 41));
        EXPECT_EQ(cut.Panel3->geometry(), QRect(0, 41, 706, 215));
        EXPECT_EQ(cut.Panel2->geometry(), QRect(0, 256, 706, 110));
        // The right end of the band, all of its height inside the band's frame.
        const QRect band = cut.Panel2->contentsRect();
        EXPECT_EQ(cut.Panel4->geometry(), QRect(band.right() + 1 - 183, band.top(), 183, band.height()));
        // The output type's frame and the cut button whole inside it, the frame not squeezed.
        const QRect inside = cut.Panel4->contentsRect();
        EXPECT_TRUE(inside.contains(cut.RadioGroup1->geometry()))
            << cut.RadioGroup1->geometry().bottom() << " " << inside.bottom();
        EXPECT_GE(cut.RadioGroup1->height(), cut.RadioGroup1->minimumSizeHint().height());
        EXPECT_TRUE(inside.contains(cut.b_do->geometry()));
        EXPECT_EQ(cut.b_do->size(), QSize(65, 49));
        EXPECT_EQ(testsupport::ClippedTexts(&cut), "");

        // No file: the mark labels are empty. A load fills them, and the marks then take other times.
        const QPoint start = cut.b_b->pos();
        const QPoint end = cut.b_e->pos();
        EXPECT_EQ(cut.Label6->Caption(), "");
        ui->openAnswers.push_back({QString::fromStdString(video.string())});
        cut.RzButtonEdit1->Button()->click();
        ASSERT_TRUE(cut.b_e->isEnabled());
        QApplication::processEvents();
        EXPECT_EQ(cut.b_b->pos(), start);
        EXPECT_EQ(cut.b_e->pos(), end);
        cut.TrackBar1->SetPosition(cut.TrackBar1->Max() / 2);
        cut.b_b->click();
        QApplication::processEvents();
        EXPECT_EQ(cut.b_e->pos(), end);
        EXPECT_EQ(testsupport::ClippedTexts(&cut), "");
        checked = true;
    });
    form->d1->trigger();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(ui->errors.isEmpty()) << ui->errors.join("|").toStdString();
}

} // namespace
