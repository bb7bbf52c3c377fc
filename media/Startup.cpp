#include "media/Startup.h"

#include "media/Files.h"

#include <QDateTime>

namespace {

// Run marks and the folder held from start-up to shut-down.
bool started = false;
bool stopped = false;
std::string tempFolder;

} // namespace

std::string FormatLogStamp(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

std::string FormatNameStamp(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
}

void EngineStartup() {
    if (started)
        return;
    started = true;
    tempFolder = GetTempFolder(false);
    // What the last run left when it was killed, or when its shut-down could not remove it.
    RemoveTempLeftovers(tempFolder);
}

void EngineShutdown() {
    if (!started || stopped)
        return;
    stopped = true;
    try {
        ReleaseProcessTempFolder();
        RemoveTempLeftovers(tempFolder);
    } catch (...) {
        // Nothing can be reported at exit; a folder that stays is harmless.
    }
}
