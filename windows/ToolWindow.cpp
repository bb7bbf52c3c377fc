/*
 * Supplies the program's font and media dialog masks, and a base form for the tool windows.
 * ApplyWindowFont sets the font on a window and, through SetFontBelow, on its widgets. TToolWindow
 * runs its close handler inside the error guard before the base done hides the window. It runs its
 * show handler only for shows the program itself asks for.
 */
#include "windows/ToolWindow.h"

#include "platform/vcl/Guard.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QShowEvent>

QString MediaFileMasks() {
    return QStringLiteral("*.mp4,*.flv,*.avi,*.rm,*.3gp,*.mp3,*.wav,*.amr");
}

QFont WindowFont() {
    QFont font(QStringLiteral("AR PL UMing CN"));
    font.setPixelSize(13);
    return font;
}

namespace {

// A child that is a window of its own stops the descent unless it is a menu, since pop-up menus
// are windows too.
void SetFontBelow(QWidget* parent, const QFont& font) {
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || (widget->isWindow() && !qobject_cast<QMenu*>(widget)))
            continue;
        widget->setFont(font);
        SetFontBelow(widget, font);
    }
}

} // namespace

void ApplyWindowFont(QWidget* window) {
    const QFont font = WindowFont();
    window->setFont(font);
    SetFontBelow(window, font);
}

TToolWindow::TToolWindow(TForm* owner, const QString& name, const QString& title) : TForm(owner, name) {
    setWindowTitle(title);
    setFont(WindowFont());
}

void TToolWindow::done(int result) {
    // Before the window is hidden: a hidden window no longer knows where the window manager placed it, and
    // its saved bounds would move it at the next opening.
    Guarded(this, [this] { FormClose(this); });
    TForm::done(result);
}

void TToolWindow::FormClose(QObject*) {}

void TToolWindow::CentreOnScreen() {
    // With no primary screen the window stays where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TToolWindow::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window.
    if (!event->spontaneous())
        Guarded(this, [this] { FormShow(this); });
}
