#include "media/Startup.h"
#include "media/Files.h"
#include "platform/os/Folders.h"
#include "tests/harness/ScopedEnv.h"
#include "tests/harness/TestSupport.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(Stamps, FixedFormatsWhateverTheLocale) {
    QDateTime time(QDate(2024, 3, 7), QTime(21, 4, 5));
    QLocale old;
    // Finnish writes times as 21.04.05 and Arabic uses its own digits; neither may leak into stamps.
    for (QLocale locale : {QLocale(QLocale::Finnish, QLocale::Finland),
                           QLocale(QLocale::Arabic, QLocale::Egypt), QLocale::c()}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(FormatLogStamp(time), "2024-03-07 21:04:05") << locale.name().toStdString();
        EXPECT_EQ(FormatNameStamp(time), "20240307210405") << locale.name().toStdString();
    }
    QLocale::setDefault(old);
    EXPECT_EQ(FormatLogStamp(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))), "2024-01-02 03:04:05");
}

// Start-up and shut-down act once per process, so their whole life is one test.
TEST(EngineLifecycle, ShutdownRemovesTheFolderHeldFromStartupOnce) {
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_CACHE_HOME", (dir / "cache").string());
    os::ResetFolderChoiceForTests(false);
    const fs::path folder = dir / "cache" / "tunelay" / "temp_test_media_files";

    // Never started: shut-down leaves the folder alone.
    GetTempFolder(true);
    EngineShutdown();
    EXPECT_TRUE(fs::is_directory(folder));
    fs::remove(folder);

    EngineStartup();
    EXPECT_FALSE(fs::exists(folder)) << "start-up only names the folder";
    std::string name = NewTempFileName("IsMediaFile", ".swf");
    fs::create_directory(folder / "left");
    testsupport::WriteFile(folder / "left" / "over", "x");

    // The folder named at start-up is the one removed, even if the environment changed since.
    EngineStartup();
    env.Set("XDG_CACHE_HOME", (dir / "other").string());
    os::ResetFolderChoiceForTests(false);
    EngineShutdown();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_directory(dir / "cache" / "tunelay"));

    // Once only.
    fs::create_directory(folder);
    EngineShutdown();
    EXPECT_TRUE(fs::is_directory(folder));
    os::ResetFolderChoiceForTests(true);
}
