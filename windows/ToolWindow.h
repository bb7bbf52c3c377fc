#pragma once

// What the windows the main window opens (the cut tool, the join tool, the about box) have in common: the
// program's font, a place in the middle of the screen, and the show and close handlers run the way the
// controls' handlers are, with a failure shown in the standard error box.

#include "platform/vcl/Forms.h"

#include <QFont>

class QShowEvent;

// The media file types the windows open and write, as dialog masks.
QString MediaFileMasks();

// The program's font: 13-pixel AR PL UMing CN, which shows the Chinese captions whole.
QFont WindowFont();

// Gives the window, each of its controls and each of its pop-up menus the program's font. Each carries it
// itself: once the skin gives a window a style sheet, a font that a control only inherits gives way to the
// application's. Other windows inside it (the tools a window owns) keep their own.
void ApplyWindowFont(QWidget* window);

class TToolWindow : public TForm {
    Q_OBJECT
public:
    // owner: the form that owns the window; name: its Name; title: its caption. The window takes the
    // program's font, which its controls inherit.
    TToolWindow(TForm* owner, const QString& name, const QString& title);

    // Runs each time the program shows the window, not when it comes back from being minimised.
    virtual void FormShow(QObject* sender) = 0;
    // Runs each time the window closes: by its close box, its own buttons or the end of a modal showing.
    virtual void FormClose(QObject* sender);

    // Ends a modal showing; the close handler runs first, while the window is still on the screen.
    void done(int result) override;

protected:
    // Moves the window, at its present size, to the middle of the primary screen.
    void CentreOnScreen();
    void showEvent(QShowEvent* event) override;
};
