#include "media/Startup.h"

#include "media/Files.h"
#include "media/FormState.h"
#include "platform/os/AtomicFile.h"

#include <QDateTime>

#include <filesystem>

#include <fcntl.h>

namespace {

// Run marks and the folder held from start-up to shut-down.
bool started = false;
bool stopped = false;
std::string tempFolder;

// A kill in the middle of writing the form state leaves the write's temporary beside the file.
void RemoveAbandonedStateWrites() {
    const std::filesystem::path state = DefaultFormStatePath();
    const os::FileDescriptor folder(
        open(state.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Valid())
        os::RemoveAbandonedTemporariesAt(folder.Get(), {state.filename().string()});
}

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
    RemoveAbandonedStateWrites();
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
