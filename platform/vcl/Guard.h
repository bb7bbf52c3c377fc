#pragma once

// Every slot, timer, show and close handler runs inside Guarded: a failure it raises is shown in the standard
// error box, and never crosses Qt's event loop.

#include <QString>

#include <functional>

class QWidget;

void Guarded(QWidget* owner, const std::function<void()>& handler);

// The text the standard error box shows for a failure message: a "." is added when the last character sorts
// after ".".
QString ErrorBoxText(const QString& message);
