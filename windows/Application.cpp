#include "windows/Application.h"

#include "windows/Pictures.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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
