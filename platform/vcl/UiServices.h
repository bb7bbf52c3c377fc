#pragma once

// Every modal interaction of the program goes through one replaceable object: file dialogs, message boxes,
// the standard error box and opening a URL. The program uses the real one; tests install a scripted one.
// Handlers never contain test branches.

#include <QString>
#include <QStringList>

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
