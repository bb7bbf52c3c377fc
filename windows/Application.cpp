#include "windows/Application.h"

#include "windows/Pictures.h"

#include "platform/os/InstanceLock.h"
#include "platform/vcl/UiServices.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

void PrepareApplication() {
    // The program speaks Chinese whatever the user's locale, and so do the dialogs and message boxes that
    // Qt builds for it (their buttons, the file dialog's labels).
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator;
    QApplication::setWindowIcon(ProgramIcon());
}

void ShowLockRefusal(const os::InstanceLock& lock) {
    const QString message =
        QString::fromStdString("程序锁文件不可用!\r\n" + lock.InTheWay() + "\r\n" + lock.Reason());
    std::fprintf(stderr, "Tunelay: %s\n",
                 QString(message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).toUtf8().constData());
    Ui().ErrorBox(nullptr, message);
}
