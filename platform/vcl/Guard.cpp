#include "platform/vcl/Guard.h"

#include "platform/core/Exception.h"
#include "platform/vcl/UiServices.h"

#include <exception>

void Guarded(QWidget* owner, const std::function<void()>& handler) {
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    // The box is shown outside the catch block, so a failure in the box itself is not taken for the first
    // one.
    try {
        Ui().ErrorBox(owner, message);
    } catch (...) {
        qWarning("Tunelay: %s", qUtf8Printable(message));
    }
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}
