#pragma once

// The main window: the convert request (media file, music file, the two volumes and the button "转换"), the
// log of the last request, the status line, and the menu with the extract commands and the other tools. It
// owns the one encoder through which every media operation of the program runs.

#include "platform/vcl/Forms.h"

#include <QString>

class QAction;
class QCloseEvent;
class QMenu;
class QMenuBar;
class QResizeEvent;
class QShowEvent;
class QTimer;
class TFFEncoder;
class TLabel;
class TMemo;
class TOpenDialog;
class TPanel;
class TRzButtonEdit;
class TRzPanel;
class TSaveDialog;
class TSkinData;
class TSpeedButton;
class TSpinEdit;

class TForm1 : public TForm {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;

    // The area under the menu bar as designed. The window's frame comes from the window manager; on the
    // system the window was drawn for it made an outer size of 791 x 497.
    static constexpr int kClientWidth = 775;
    static constexpr int kClientHeight = 438;

    // The masks both file dialogs offer.
    static const QString kMediaMasks;
    // What the status line shows between requests.
    static const QString kStatusLine;

    // Components, in design order.
    TPanel* Panel1 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    QTimer* Timer1 = nullptr;
    TMemo* Memo1 = nullptr;
    TRzPanel* RzPanel1 = nullptr;
    TSpinEdit* SpinEdit2 = nullptr;
    TSpeedButton* SpeedButton1 = nullptr;
    TLabel* Label4 = nullptr;
    TLabel* Label3 = nullptr;
    TSpinEdit* SpinEdit1 = nullptr;
    TLabel* Label2 = nullptr;
    TRzButtonEdit* RzButtonEdit2 = nullptr;
    TLabel* Label1 = nullptr;
    TRzButtonEdit* RzButtonEdit1 = nullptr;
    TFFEncoder* FFEncoder1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* N1 = nullptr;
    QAction* N2 = nullptr;
    QMenu* N3 = nullptr;
    QAction* N7 = nullptr;
    TSkinData* SkinData1 = nullptr;
    QMenu* f1 = nullptr;
    QAction* N8 = nullptr;
    QAction* N9 = nullptr;
    QAction* w1 = nullptr;
    QAction* d1 = nullptr;
    TLabel* Label6 = nullptr;
    TLabel* Label7 = nullptr;

    // Handlers. The window connects each to its control through the error-box guard; called directly they
    // raise their failures.
    void SpeedButton1Click();
    void RzButtonEdit1ButtonClick();
    void RzButtonEdit2ButtonClick();
    void FormShow();
    void Timer1Timer();
    void FormClose();
    void N2Click();
    void N8Click();
    void N9Click();
    void N7Click();
    void w1Click();
    void d1Click();

    // Whether one of this window's requests is running its operation.
    bool RequestActive() const { return m_activeRequests > 0; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateComponents();
    void CreateMenu();
    void RegisterComponents();
    void LayoutControls();
    void ApplyFont();
    void PlaceAtDesignSize();

    // Runs a handler inside the error-box guard. Once the user has closed the window, a failure is no longer
    // shown: nobody is there to read it.
    void Guard(void (TForm1::*handler)());

    // The common course of a request once its dialogs are answered: clear the log, log the start, run the
    // operation (which logs and reports its own success), then log the end and bring the status line back,
    // whichever way the operation ended.
    template <typename Operation> void RunRequest(Operation&& operation);
    void EndRequest();

    // Success is reported only while the window is still wanted.
    void ReportSuccess(const QString& text);

    void ExtractCommand(int streamType, const QString& doneText);

    // The menu items that open a window or dialogs of their own (the extract commands, the tools, the about
    // box) are usable only while no request runs: they would only be refused, and a window left open above
    // the run would hold back its end, its clean-up and its box until it closed.
    void UpdateMenuItems();

    // Closing during a request: the encoder is told to stop (again whenever the operation starts another
    // run) and the window closes once the request has wound down.
    void StopRunsForClose();

    int m_activeRequests = 0;
    bool m_closeRequested = false;
    QTimer* m_stopTimer = nullptr;
};

// The main window, while it exists.
extern TForm1* Form1;
