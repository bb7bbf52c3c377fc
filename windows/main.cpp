// The program's main routine: one instance per user, the main window, the message loop.

#include "media/Startup.h"
#include "media/qvProgress.h"
#include "platform/os/InstanceLock.h"
#include "windows/Application.h"
#include "windows/Unit1.h"

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <exception>

namespace {

int ProgramMain(int argc, char** argv) {
    // Taken before anything else happens: a refused start must not touch what the running instance uses
    // (its temporary folder above all), so it ends here, with no window and no message.
    os::InstanceLock lock("qvsoft_tunelay_1");
    if (lock.HeldElsewhere())
        return 0;
    if (!lock.Acquired()) {
        // Without the lock a second copy could start and share our temporary files: say what is in the way
        // and stop, touching nothing.
        QApplication application(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        PrepareApplication();
        ShowLockRefusal(lock);
        return 1;
    }

    EngineStartup();
    int result = 0;
    {
        QApplication application(argc, argv);
        // QApplication takes the user's locale for everything; numbers in option texts and files always
        // use ".".
        std::setlocale(LC_NUMERIC, "C");
        PrepareApplication();

        TForm1 form;
        Form1 = &form;
        form.show();
        result = application.exec();
        Form1 = nullptr;
        CloseProgress();
    }
    // Still under the lock: an instance started now would use the temporary folder this removes.
    EngineShutdown();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return ProgramMain(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tunelay: %s\n", e.what());
        return 1;
    }
}
