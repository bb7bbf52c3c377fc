#pragma once

// The program's real UI services in a test, in place of the scripted ones: boxes and file dialogs are really
// shown (on Qt's offscreen platform) and the test finds and answers them as a user would. Whatever is left on
// the screen when the scope ends is closed, and the services in place before come back.

#include "platform/vcl/UiServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

namespace testsupport {

// The boxes of the UI services on the screen now, oldest first.
inline QList<QMessageBox*> BoxesShown() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

// The first box on the screen that shows text, or nullptr.
inline QMessageBox* BoxShowing(const QString& text) {
    for (QMessageBox* box : BoxesShown())
        if (box->text() == text)
            return box;
    return nullptr;
}

inline QList<QFileDialog*> FileDialogsShown() {
    QList<QFileDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            dialogs << dialog;
    return dialogs;
}

class RealUiScope {
public:
    RealUiScope() : m_previous(SetUiServices(nullptr)) {}
    ~RealUiScope() {
        for (QMessageBox* box : BoxesShown())
            box->close();
        for (QFileDialog* dialog : FileDialogsShown())
            dialog->reject();
        QApplication::processEvents();
        SetUiServices(std::move(m_previous));
    }
    RealUiScope(const RealUiScope&) = delete;
    RealUiScope& operator=(const RealUiScope&) = delete;

private:
    std::unique_ptr<UiServices> m_previous;
};

// Runs action every few milliseconds while it lives, whatever event loop is running: a user watching the
// screen.
class Watching {
public:
    explicit Watching(std::function<void()> action) : m_action(std::move(action)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_action(); });
        m_timer.start();
    }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

private:
    QTimer m_timer;
    std::function<void()> m_action;
};

// Tells a request's end held back: called while the user watches, once the work has ended (workEnded) and the
// request's own end has not come, it waits five seconds, then closes every box and dialog on the screen so
// that the test ends, and says the end was held back.
class HeldBackEnd {
public:
    void Watch(bool workEnded) {
        if (!workEnded) {
            m_sinceTheWorkEnded.invalidate();
            return;
        }
        if (!m_sinceTheWorkEnded.isValid())
            m_sinceTheWorkEnded.start();
        if (m_sinceTheWorkEnded.elapsed() > 5000) {
            m_heldBack = true;
            for (QMessageBox* box : BoxesShown())
                box->close();
            for (QFileDialog* dialog : FileDialogsShown())
                dialog->reject();
        }
    }
    bool HeldBack() const { return m_heldBack; }

private:
    QElapsedTimer m_sinceTheWorkEnded;
    bool m_heldBack = false;
};

// Should a call that must return at once hold its caller in a box or dialog, this closes whatever box or
// dialog is up after a while, so that the test fails instead of waiting for ever.
class Unblocking {
public:
    Unblocking() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                    dialog->reject();
        });
        m_timer.start(2000);
    }
    Unblocking(const Unblocking&) = delete;
    Unblocking& operator=(const Unblocking&) = delete;

private:
    QTimer m_timer;
};

} // namespace testsupport
