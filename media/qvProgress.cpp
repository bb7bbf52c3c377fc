#include "media/qvProgress.h"

#include "media/QVProgressBar.h"
#include "platform/os/Tick.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The one open window. The unit owns it: CloseProgress deletes it. A QPointer, because an owner form that
// is destroyed first takes the window with it.
QPointer<Tf_qvprogress> g_progress;

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, int height,
                 Qt::Alignment alignment) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedHeight(height);
    label->setAlignment(alignment);
    // A long second line must not widen the window: the label is cut at the window's edge instead.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

TQVProgressBar* NewBar(QWidget* parent, const char* name) {
    auto* bar = new TQVProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setFixedHeight(17);
    bar->StoreMaxValue(100);
    return bar;
}

TForm* ActiveForm() {
    auto* form = qobject_cast<TForm*>(QApplication::activeWindow());
    return qobject_cast<Tf_qvprogress*>(form) ? nullptr : form;
}

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Creates the window with the owner rule and the preparations shared by both open routines.
Tf_qvprogress* NewWindow(TForm* owner) {
    if (!owner)
        owner = ActiveForm();
    auto* window = new Tf_qvprogress(owner);
    window->Tag = 99; // the skin's DisableTag: the window keeps its plain look
    return window;
}

// Shrinks the window to the height its visible controls need and centres it on its screen.
void PrepareWindow(Tf_qvprogress* window, int shrinkBy) {
    window->resize(window->width(), window->height() - shrinkBy);
    if (QScreen* screen = window->screen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        window->move(frame.topLeft());
    }
}

// The boxes and dialogs on the screen: modal windows that stay on top, as the progress window does.
QList<QWidget*> ShownBoxes(const QWidget* window) {
    QList<QWidget*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != window && widget->isVisible() && widget->isModal() &&
            widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            boxes << widget;
    }
    return boxes;
}

// Brings the window to the front of the program's windows, but never over a box or a dialog: opened while
// the work goes on, they must stay readable and clickable.
void BringToFront(QWidget* window) {
    if (ShownBoxes(window).isEmpty())
        window->raise();
}

// Shows the window. One that appears while a box or dialog is on the screen is put below it at once: the
// window system shows a new window on top of the others that stay on top, and window managers do not let an
// application bring a window of its own back over another (a request to raise the box would be ignored),
// while a request to lower one is always followed.
void ShowBelowBoxes(QWidget* window) {
    window->show();
    if (ShownBoxes(window).isEmpty())
        window->raise();
    else
        window->lower();
}

bool IsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

} // namespace

Tf_qvprogress::Tf_qvprogress(TForm* owner) : TForm(owner, QStringLiteral("f_qvprogress")) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The window always has an alpha channel, so that the transparent colour can be switched on and off
    // while it exists; paintEvent fills the white background whenever it is off.
    setAttribute(Qt::WA_TranslucentBackground);

    QFont font;
    font.setFamilies(
        {QStringLiteral("AR PL UMing CN"), QStringLiteral("AR PL UMing TW"), QStringLiteral("SimSun")});
    font.setPixelSize(13);
    setFont(font);

    // Black on white. The window belongs to a form that may be skinned, whose style sheet gives the
    // controls inside the application's palette again: the texts' colour is therefore a rule of the
    // window's own style sheet, which wins over the owner's.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setStyleSheet(QStringLiteral("QLabel { color: #000000; }"));

    resize(kDesignWidth, kDesignHeight);

    const QString working = QStringLiteral("正在处理,请稍等......");
    Label1 = NewLabel(this, "Label1", working, 33, Qt::AlignLeft | Qt::AlignVCenter);
    pbm = NewBar(this, "pbm");
    pbd = NewBar(this, "pbd");
    Label2 = NewLabel(this, "Label2", working, 33, Qt::AlignCenter);
    Label2->setVisible(false);
    Label3 = NewLabel(this, "Label3", QStringLiteral("已用时:0秒 "), 13, Qt::AlignRight | Qt::AlignVCenter);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerInterval);
    // A coarse timer may fire a few percent early, and the first line must read a whole second.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &Tf_qvprogress::Timer1Timer);

    // Every control spans the full width and stacks from the top; a hidden one takes no room.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    for (QWidget* control :
         {static_cast<QWidget*>(Label1), static_cast<QWidget*>(pbm), static_cast<QWidget*>(pbd),
          static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label3)})
        column->addWidget(control);
    column->addStretch(1);

    // Each control carries the window's font itself: under the window's style sheet a font that a control
    // only inherited would give way to the application's.
    for (QWidget* control :
         {static_cast<QWidget*>(Label1), static_cast<QWidget*>(pbm), static_cast<QWidget*>(pbd),
          static_cast<QWidget*>(Label2), static_cast<QWidget*>(Label3)})
        control->setFont(font);

    // The window takes no mouse or keyboard input, yet looks like an enabled one (a disabled window would
    // grey its texts): it is never focused or activated, the mouse passes through its controls to it, and
    // it drops every input event it gets.
    setFocusPolicy(Qt::NoFocus);
    for (QWidget* control : findChildren<QWidget*>()) {
        control->setAttribute(Qt::WA_TransparentForMouseEvents);
        control->setFocusPolicy(Qt::NoFocus);
    }
    installEventFilter(this);

    RegisterComponent(Label1, TComponentKind::Label);
    RegisterComponent(pbm, TComponentKind::Other);
    RegisterComponent(pbd, TComponentKind::Other);
    RegisterComponent(Label2, TComponentKind::Label);
    RegisterComponent(Label3, TComponentKind::Label);
    RegisterComponent(Timer1, TComponentKind::Timer);

    FormCreate();
}

// The timer dies with the window; a tick can no longer arrive once the destructor runs. The waiting part
// of the shut-down is FormDestroy, which CloseProgress runs first: waiting for events inside a destructor
// is unsafe when an owner being destroyed takes the window with it.
Tf_qvprogress::~Tf_qvprogress() {
    Timer1->stop();
}

void Tf_qvprogress::SetTransparentColor(bool on) {
    if (on == TransparentColor)
        return;
    TransparentColor = on;
    update();
}

void Tf_qvprogress::FormCreate() {
    // Qt widgets are always double-buffered.
    FDisabledForm = nullptr;
}

void Tf_qvprogress::FormShow() {
    FStartTick = os::TickCount();
    // Restarted, so that the first tick comes one whole interval after the window appears.
    Timer1->stop();
    Timer1->start();
}

void Tf_qvprogress::Timer1Timer() {
    Timer1->stop();
    if (Timer1Tag != 0) {
        Timer1Tag = 2;
        return;
    }
    // Unsigned 32-bit difference: right across the wrap of the tick counter.
    const std::uint32_t elapsed = os::TickCount() - FStartTick;
    Label3->setText(QStringLiteral("已用时:") + FromUtf8(FormatElapsed(elapsed)) + QLatin1Char(' '));
    if (Timer1Tag == 0)
        Timer1->start();
    else
        Timer1Tag = 2;
}

void Tf_qvprogress::FormClose() {
    if (Timer1->isActive())
        Timer1->stop();
    Timer1Tag = 1;
}

void Tf_qvprogress::FormDestroy() {
    QPointer<Tf_qvprogress> self(this);
    if (Timer1Tag == 0)
        Timer1Tag = 1;
    WaitForTimerStop();
    if (!self)
        return;
    try {
        if (FDisabledForm) {
            FDisabledForm->setEnabled(true);
            FDisabledForm->raise();
            if (QGuiApplication::applicationState() != Qt::ApplicationActive)
                FDisabledForm->activateWindow();
        }
    } catch (...) {
    }
    FDisabledForm = nullptr;
    WaitForTimerStop();
}

// Ends the elapsed-time timer. A stopped QTimer delivers no further tick, so the stop request needs no
// waiting for a last tick: the timer is stopped here and the protocol marked done. Waiting would keep every
// operation's end (and add-music's two runs) a second longer for nothing.
void Tf_qvprogress::WaitForTimerStop() {
    if (Timer1->isActive())
        Timer1->stop();
    if (Timer1Tag != 0)
        Timer1Tag = 2;
}

void Tf_qvprogress::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    // A window coming back from being minimised is no new showing.
    if (!event->spontaneous())
        FormShow();
}

void Tf_qvprogress::closeEvent(QCloseEvent* event) {
    FormClose();
    TForm::closeEvent(event);
}

bool Tf_qvprogress::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && IsInput(event->type())) {
        event->accept();
        return true;
    }
    return TForm::eventFilter(watched, event);
}

void Tf_qvprogress::paintEvent(QPaintEvent* event) {
    if (!TransparentColor) {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
    }
    TForm::paintEvent(event);
}

// Steps shared by both open routines: show the window at once, then remember the form to give back its
// input at the end (the given owner, else the form active now) and disable it when asked.
static void ShowAndRemember(Tf_qvprogress* window, TForm* owner, bool disableOwner,
                            QPointer<TForm>& disabledForm) {
    QPointer<Tf_qvprogress> alive(window);
    // Some platforms hand the activation to the new window even though it asks them not to; the form
    // active before it appeared is then the one to remember. A QPointer: events processed below may
    // destroy it.
    const QPointer<TForm> before = owner ? owner : ActiveForm();
    ShowBelowBoxes(window);
    window->repaint();
    QCoreApplication::processEvents();
    // Events processed above may have closed the window.
    if (!alive)
        return;
    TForm* active = owner ? nullptr : ActiveForm();
    disabledForm = active ? active : before.data();
    if (disabledForm && disableOwner)
        disabledForm->setEnabled(false);
}

void ShowProgressBar(const std::string& text, int threshold, bool secondLine, double maximum, bool subBar,
                     bool transparent, TForm* owner, bool disableOwner) {
    threshold = std::max(threshold, 1);
    if (!(maximum >= threshold)) // also refuses a maximum that is no number
        return;
    if (!g_progress) {
        Tf_qvprogress* window = NewWindow(owner);
        window->pbm->setVisible(true);
        window->pbd->setVisible(subBar);
        window->Label2->setVisible(secondLine);
        int shrink = 0;
        if (!subBar)
            shrink += window->pbd->height();
        if (!secondLine)
            shrink += window->Label2->height();
        PrepareWindow(window, shrink);
        g_progress = window;
    }
    Tf_qvprogress* window = g_progress;
    window->SetTransparentColor(transparent);
    if (subBar) {
        window->pbm->UpdateTitle(QStringLiteral("主进度"));
        window->pbd->UpdateTitle(QStringLiteral("子进度"));
    }
    // A reopened window starts its bars over, so that position, bar and text agree again.
    window->pbm->StoreMaxValue(maximum);
    window->pbm->ResetPosition();
    window->pbd->StoreMaxValue(0);
    window->pbd->ResetPosition();
    window->pbd->setVisible(subBar);
    window->Label1->setText(FromUtf8(text));
    window->Label2->clear();
    ShowAndRemember(window, owner, disableOwner, window->FDisabledForm);
}

void ShowProgressText(const std::string& text, const std::string& secondLine, bool transparent, TForm* owner,
                      bool disableOwner, bool showSecondLine) {
    if (!g_progress) {
        Tf_qvprogress* window = NewWindow(owner);
        window->pbm->setVisible(false);
        window->pbd->setVisible(false);
        window->Label2->setVisible(showSecondLine);
        int shrink = window->pbm->height() + window->pbd->height();
        if (!showSecondLine)
            shrink += window->Label2->height();
        PrepareWindow(window, shrink);
        g_progress = window;
    }
    Tf_qvprogress* window = g_progress;
    window->SetTransparentColor(transparent);
    window->Label1->setText(FromUtf8(text));
    window->Label2->setText(FromUtf8(secondLine));
    ShowAndRemember(window, owner, disableOwner, window->FDisabledForm);
}

void SetProgress(double position, double maximum) {
    Tf_qvprogress* window = g_progress;
    if (!window)
        return;
    if (maximum >= 0 && maximum != window->pbm->MaxValue())
        window->pbm->StoreMaxValue(maximum);
    if (position >= 0)
        window->pbm->UpdatePositionValue(position);
    else
        window->pbm->UpdatePositionValue(window->pbm->PositionValue() + 1);
    BringToFront(window);
    window->repaint();
    QCoreApplication::processEvents();
}

void SetProgressText(const std::string& text, const std::string& secondLine) {
    Tf_qvprogress* window = g_progress;
    if (!window)
        return;
    window->Label1->setText(FromUtf8(text));
    window->Label2->setText(FromUtf8(secondLine));
    BringToFront(window);
    window->repaint();
    QCoreApplication::processEvents();
}

void CloseProgress() {
    QCoreApplication::processEvents();
    // The reference is cleared before the window goes, because closing processes events: an update that
    // arrives meanwhile finds no window, and a second CloseProgress has nothing left to delete.
    QPointer<Tf_qvprogress> window = g_progress;
    g_progress = nullptr;
    if (window) {
        try {
            window->FormDestroy();
            delete window.data();
        } catch (...) {
        }
    }
    QCoreApplication::processEvents();
}

std::string FormatElapsed(std::int64_t ms) {
    const std::int64_t hours = ms / 1000 / 60 / 60;
    const std::int64_t minutes = (ms / 1000 / 60) % 60;
    const std::int64_t seconds = (ms / 1000) % 60;
    std::string text;
    if (hours > 0)
        text += std::to_string(hours) + "小时";
    if (minutes > 0)
        text += std::to_string(minutes) + "分钟";
    if (seconds > 0)
        text += std::to_string(seconds) + "秒";
    if (text.empty())
        text = std::to_string(ms) + "毫秒";
    return text;
}
