#pragma once

// Every modal interaction of the program goes through one replaceable object: file dialogs, message boxes,
// the standard error box and opening a URL. The program uses the real one; tests install a scripted one.
// Handlers never contain test branches.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

struct TFileDialogRequest {
    QString filter;     // Qt name filters, ";;"-separated, first one selected
    QString defaultExt; // without dot, may be empty
    QString fileName;   // initial file name, may be empty
    bool multiple = false;
};

class UiServices {
public:
    virtual ~UiServices() = default;

    // An empty result means the user cancelled.
    virtual QStringList GetOpenFileNames(QWidget* parent, const TFileDialogRequest& request) = 0;
    virtual QString GetSaveFileName(QWidget* parent, const TFileDialogRequest& request) = 0;

    // The open dialog without holding the caller: done gets the answer (empty when cancelled) once the user
    // has given it, which may be long after the caller has returned, and is never called when parent goes
    // first. Unless overridden, the question is asked as GetOpenFileNames asks it.
    virtual void AskOpenFileNames(QWidget* parent, const TFileDialogRequest& request,
                                  std::function<void(const QStringList&)> done);

    // A topmost information box; returns the button pressed (1 = OK).
    virtual int MessageBox(QWidget* owner, const QString& text, const QString& caption, int flags) = 0;

    // The application's standard error box: caption "Tunelay", error icon, OK.
    virtual void ErrorBox(QWidget* owner, const QString& message) = 0;

    virtual bool OpenUrl(const QString& url) = 0;
};

// The services in use. Never null: the real ones until SetUiServices installs others.
UiServices& Ui();

// Installs services (tests) and returns the ones they replace; nullptr restores the real ones.
std::unique_ptr<UiServices> SetUiServices(std::unique_ptr<UiServices> services);

// Work under way further down the stack: a media operation, which shows the progress window (a window that
// stays on top) and waits for its runs while events go on, so that handlers of any window may run
// meanwhile. While one lives, the real services keep every box and file dialog on top as well, above the
// progress window, and a box that only informs (one OK button) is left with the user instead of being
// waited for: the work's end, its clean-up and its own box must not wait for a box the user has not closed.
// Main thread only.
class TWorkUnderWay {
public:
    TWorkUnderWay();
    ~TWorkUnderWay();
    TWorkUnderWay(const TWorkUnderWay&) = delete;
    TWorkUnderWay& operator=(const TWorkUnderWay&) = delete;

    static bool Active();
};
