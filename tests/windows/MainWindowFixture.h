#pragma once

// The main window as the program opens it, in a test: private XDG folders, the scripted UI answering dialogs
// and recording boxes, and the window shown so that its start timer runs.

#include "media/FormState.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/os/Folders.h"
#include "platform/vcl/Controls.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/ScriptedUi.h"
#include "tests/harness/TestSupport.h"
#include "tests/harness/UserFolders.h"
#include "windows/Unit1.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace windowtest {

namespace fs = std::filesystem;

using testsupport::WaitUntil;

// The log lines that open and close every request.
inline const QString kStart = QStringLiteral("开始处理,请稍等......");
inline const QString kEnd = QStringLiteral("处理结束");

// A log line split into its stamp and its text; an empty stamp when the line has none.
struct LogLine {
    QString stamp;
    QString text;
};

inline LogLine SplitLogLine(const QString& line) {
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}) (.*)$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return {QString(), line};
    return {match.captured(1), match.captured(2)};
}

// The texts of the memo's lines, each checked to carry a time stamp.
inline QStringList LogTexts(const TMemo* memo) {
    QStringList texts;
    for (const QString& line : memo->Lines()) {
        const LogLine split = SplitLogLine(line);
        EXPECT_FALSE(split.stamp.isEmpty()) << "no time stamp: " << line.toStdString();
        texts << split.text;
    }
    return texts;
}

// The mean amplitude of a tone in [from, to) seconds of the left channel of 44.1 kHz stereo sound.
inline double ToneAt(const std::vector<int16_t>& stereo, double hz, double from, double to) {
    const std::vector<int16_t> left = testsupport::Channel(stereo, 2, 0);
    const auto start = static_cast<size_t>(from * 44100);
    const auto length = static_cast<size_t>((to - from) * 44100);
    if (start + length > left.size())
        return -1;
    return testsupport::ToneAmplitude(left, 44100, hz, start, length);
}

inline constexpr double kAmplitude = 0.5; // of every generated tone
inline constexpr double kFullScale = 32767.0 * kAmplitude;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.Set("HOME", (dir / "home").string());
        fs::create_directories(dir / "media");
    }

    void TearDown() override { os::ResetFolderChoiceForTests(false); }

    // Creates the window and shows it as the program does, then lets its start timer run. With
    // loadLibraries the FFmpeg libraries are in the process already, so the start leaves the library store
    // alone.
    void Open(bool loadLibraries = true) {
        if (loadLibraries)
            testsupport::RequireFFmpeg();
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->show();
        ASSERT_TRUE(WaitUntil([this] { return !form->Timer1->isActive(); }));
    }

    std::string StatePath() const { return DefaultFormStatePath(); }

    // A path in the test's media folder.
    std::string Media(const std::string& name) const { return (dir / "media" / name).string(); }
    QString MediaQ(const std::string& name) const { return QString::fromStdString(Media(name)); }

    testsupport::TempDir dir;
    testsupport::PrivateUserFolders folders{dir.path()};
    ScopedEnv env;
    ScriptedUiScope ui;
    std::unique_ptr<TForm1> form;
};

} // namespace windowtest
