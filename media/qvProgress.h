#pragma once

// The progress window: a small borderless window that stays on top while the encoder works. It shows a
// text line, a percentage bar, optionally a second bar and a second text line, and the time passed since
// it was shown. At most one exists at a time; callers use the free routines below and never the window.
//
// Order of calls: ShowProgressBar or ShowProgressText opens the window (or reuses the open one), SetProgress
// and SetProgressText update it any number of times, CloseProgress closes it. The updates and the close do
// nothing when no window is open. Everything runs in the GUI thread; every open and update call processes
// pending events before it returns, which keeps the window painted and the rest of the interface alive.

#include "platform/vcl/Forms.h"

#include <QColor>
#include <QPointer>

#include <cstdint>
#include <string>

class QLabel;
class QTimer;
class TQVProgressBar;

class Tf_qvprogress : public TForm {
    Q_OBJECT
public:
    // The window as designed: 482 x 116, every control stacked from the top. The open routines shrink it
    // by the heights of the controls they hide.
    explicit Tf_qvprogress(TForm* owner);
    ~Tf_qvprogress() override;

    static constexpr int kDesignWidth = 482;
    static constexpr int kDesignHeight = 116;
    static constexpr int kTimerInterval = 1000; // ms between updates of the elapsed time

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    TQVProgressBar* pbd = nullptr;
    TQVProgressBar* pbm = nullptr;
    QTimer* Timer1 = nullptr;
    QLabel* Label3 = nullptr;

    // Timer1's stop protocol: 0 running, 1 stop asked, 2 stopped.
    int Timer1Tag = 0;

    // When on, the white parts of the window (background, label backgrounds) are see-through.
    bool TransparentColor = false;
    const QColor TransparentColorValue = Qt::white;
    void SetTransparentColor(bool on);

    void FormCreate();
    // Stops the elapsed-time timer and gives
    // the remembered form its input back. CloseProgress runs it just before the window is deleted.
    void FormDestroy();
    void FormShow();
    void Timer1Timer();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void ShowProgressBar(const std::string&, int, bool, double, bool, bool, TForm*, bool);
    friend void ShowProgressText(const std::string&, const std::string&, bool, TForm*, bool, bool);

    void WaitForTimerStop();

    QPointer<TForm> FDisabledForm; // re-enabled and brought to front on destroy; not owned
    std::uint32_t FStartTick = 0;  // millisecond tick taken when the window was shown
};

// Opens the window with the main bar (and the sub bar when subBar is set), Label1 showing text. A threshold
// below 1 counts as 1; a maximum below the threshold opens nothing and leaves an open window untouched.
// owner: the window's owner, or the active form when null; disableOwner disables it until the window goes.
void ShowProgressBar(const std::string& text, int threshold, bool secondLine, double maximum, bool subBar,
                     bool transparent, TForm* owner, bool disableOwner);

// Opens the window with two text lines and no bar.
void ShowProgressText(const std::string& text, const std::string& secondLine, bool transparent, TForm* owner,
                      bool disableOwner, bool showSecondLine);

// A maximum below 0 keeps the current one; a position below 0 counts one step on.
void SetProgress(double position, double maximum);

void SetProgressText(const std::string& text, const std::string& secondLine);

// Closes the open window, if any. Takes up to one timer interval, spent processing events.
void CloseProgress();

// "1小时2分钟3秒", "1分钟1秒", "999毫秒": hours, minutes and seconds that are above 0, else the count in ms.
std::string FormatElapsed(std::int64_t ms);
