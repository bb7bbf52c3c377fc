#include "windows/Unit1.h"
#include "windows/CutMedia.h"
#include "windows/LinkMedia.h"
#include "windows/ToolWindow.h"
#include "windows/about.h"

#include "media/qvsoft2.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Guard.h"
#include "platform/vcl/Skin.h"
#include "store/FFMpegDll.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <string>

TForm1* Form1 = nullptr;

const QString TForm1::kMediaMasks = MediaFileMasks();
const QString TForm1::kStatusLine = QStringLiteral("Tunelay 1.12  为视频或音频文件配上背景音乐");

namespace {

// The designed places that the layout keeps or scales.
constexpr int kButtonLeft = 330;
constexpr int kButtonTop = 180;
constexpr int kButtonWidth = 81;
constexpr int kButtonHeight = 25;
constexpr int kFieldLeft = 112;
constexpr int kFieldWidth = 639;
constexpr int kTopPanelHeight = 217;
constexpr int kStatusHeight = 25;

// The Tag of the controls the skin leaves plain, and the Tag the form state skips.
constexpr int kPlainTag = 99;
constexpr int kLogTag = 1;

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// A volume as the operations expect it: the spin edit's whole number brought into its range. A value typed
// and not yet committed (the convert button takes no focus) is still outside it.
int32_t VolumeOf(const TSpinEdit* spin) {
    return std::clamp(spin->Value(), spin->MinValue(), spin->MaxValue());
}

} // namespace

TForm1::TForm1() : TForm(nullptr, QStringLiteral("Form1")) {
    // A main window, not a dialog: the window manager gives it the usual buttons.
    setWindowFlags(Qt::Window);
    setBackgroundRole(QPalette::Window);

    CreateComponents();
    CreateMenu();
    RegisterComponents();
    ApplyFont();

    m_stopTimer = new QTimer(this);
    m_stopTimer->setInterval(20);
    connect(m_stopTimer, &QTimer::timeout, this, [this] {
        if (m_activeRequests > 0)
            FFEncoder1->StopTasks(false);
        else
            m_stopTimer->stop();
    });

    ensurePolished();
    PlaceAtDesignSize();
}

TForm1::~TForm1() {
    // The skin undresses the window while all its controls still exist.
    SkinData1->SetActive(false);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateComponents() {
    Panel1 = new TPanel(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName("SaveDialog1");
    SaveDialog1->DefaultExt = QStringLiteral("mp4");

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName("OpenDialog1");

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this, [this] { Guard(&TForm1::Timer1Timer); });

    Memo1 = new TMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
    Memo1->setPalette(memoPalette);

    RzPanel1 = new TRzPanel(this);
    RzPanel1->setObjectName("RzPanel1");

    const auto makeSpin = [this](const char* name, int top, int value) {
        auto* spin = new TSpinEdit(RzPanel1);
        spin->setObjectName(name);
        spin->setGeometry(kFieldLeft, top, 121, 22);
        spin->SetRange(0, 128);
        spin->SetValue(value);
        return spin;
    };
    const auto makeLabel = [this](const char* name, int left, int top, const QString& caption) {
        auto* label = new TLabel(RzPanel1);
        label->setObjectName(name);
        label->SetCaption(caption);
        label->adjustSize();
        label->move(left, top);
        return label;
    };
    const auto makeField = [this](const char* name, int top) {
        auto* field = new TRzButtonEdit(RzPanel1);
        field->setObjectName(name);
        field->setGeometry(kFieldLeft, top, kFieldWidth, 21);
        return field;
    };

    SpinEdit2 = makeSpin("SpinEdit2", 146, 20);

    SpeedButton1 = new TSpeedButton(RzPanel1);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->SetCaption(QStringLiteral("转换"));
    SpeedButton1->setGeometry(kButtonLeft, kButtonTop, kButtonWidth, kButtonHeight);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guard(&TForm1::SpeedButton1Click); });

    Label4 = makeLabel("Label4", 25, 151, QStringLiteral("背景音乐音量"));
    Label3 = makeLabel("Label3", 25, 111, QStringLiteral("前景音乐音量"));

    SpinEdit1 = makeSpin("SpinEdit1", 106, 128);

    Label2 = makeLabel("Label2", 25, 71, QStringLiteral("背景音乐文件"));

    RzButtonEdit2 = makeField("RzButtonEdit2", 67);
    connect(RzButtonEdit2, &TRzButtonEdit::ButtonClick, this,
            [this] { Guard(&TForm1::RzButtonEdit2ButtonClick); });

    Label1 = makeLabel("Label1", 32, 32, QStringLiteral("多媒体文件"));

    RzButtonEdit1 = makeField("RzButtonEdit1", 28);
    connect(RzButtonEdit1, &TRzButtonEdit::ButtonClick, this,
            [this] { Guard(&TForm1::RzButtonEdit1ButtonClick); });

    FFEncoder1 = new TFFEncoder(this);
    FFEncoder1->setObjectName("FFEncoder1");

    SkinData1 = new TSkinData(this);
    SkinData1->setObjectName("SkinData1");
    SkinData1->DisableTag = kPlainTag;

    Label6 = makeLabel("Label6", 236, 111, QStringLiteral("(0-128)"));
    Label7 = makeLabel("Label7", 236, 151, QStringLiteral("(0-128)"));

    // Tab order: the log, then the request's fields from the bottom one up.
    setTabOrder(Memo1, SpinEdit2);
    setTabOrder(SpinEdit2, SpinEdit1);
    setTabOrder(SpinEdit1, RzButtonEdit2);
    setTabOrder(RzButtonEdit2, RzButtonEdit1);
}

void TForm1::CreateMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName("MainMenu1");
    // The menu bar belongs to this window on every desktop, as the client area below it is designed.
    MainMenu1->setNativeMenuBar(false);

    const auto menu = [this](const char* name, const QString& caption) {
        QMenu* item = MainMenu1->addMenu(caption);
        item->setObjectName(name);
        return item;
    };
    const auto item = [](QMenu* under, const char* name, const QString& caption) {
        QAction* action = under->addAction(caption);
        action->setObjectName(name);
        return action;
    };

    N1 = menu("N1", QStringLiteral("文件"));
    N2 = item(N1, "N2", QStringLiteral("退出"));
    connect(N2, &QAction::triggered, this, [this] { Guard(&TForm1::N2Click); });
    f1 = menu("f1", QStringLiteral("辅助工具"));
    N3 = menu("N3", QStringLiteral("帮助"));
    N7 = item(N3, "N7", QStringLiteral("关于"));
    N8 = item(f1, "N8", QStringLiteral("多媒体文件提取音频"));
    connect(N8, &QAction::triggered, this, [this] { Guard(&TForm1::N8Click); });
    N9 = item(f1, "N9", QStringLiteral("多媒体文件提取视频"));
    connect(N9, &QAction::triggered, this, [this] { Guard(&TForm1::N9Click); });
    w1 = item(f1, "w1", QStringLiteral("多媒体文件连接"));
    connect(w1, &QAction::triggered, this, [this] { Guard(&TForm1::w1Click); });
    d1 = item(f1, "d1", QStringLiteral("多媒体文件截取"));
    connect(d1, &QAction::triggered, this, [this] { Guard(&TForm1::d1Click); });
    connect(N7, &QAction::triggered, this, [this] { Guard(&TForm1::N7Click); });
}

void TForm1::RegisterComponents() {
    // The form state and the edit trimming walk the components in this order, the order of creation. It
    // follows the declarations, except that the convert button comes before the volume below it: the state
    // file has always kept its keys in that order.
    RegisterComponent(Panel1, TComponentKind::Panel);
    RegisterComponent(SaveDialog1, TComponentKind::SaveDialog);
    RegisterComponent(OpenDialog1, TComponentKind::OpenDialog);
    RegisterComponent(Timer1, TComponentKind::Timer);
    RegisterComponent(Memo1, TComponentKind::Memo, kLogTag);
    RegisterComponent(RzPanel1, TComponentKind::Panel);
    RegisterComponent(SpeedButton1, TComponentKind::SpeedButton, kPlainTag);
    RegisterComponent(SpinEdit2, TComponentKind::SpinEdit);
    RegisterComponent(Label4, TComponentKind::Label);
    RegisterComponent(Label3, TComponentKind::Label);
    RegisterComponent(SpinEdit1, TComponentKind::SpinEdit);
    RegisterComponent(Label2, TComponentKind::Label);
    RegisterComponent(RzButtonEdit2, TComponentKind::ButtonEdit);
    RegisterComponent(Label1, TComponentKind::Label);
    RegisterComponent(RzButtonEdit1, TComponentKind::ButtonEdit);
    RegisterComponent(FFEncoder1, TComponentKind::Other);
    RegisterComponent(MainMenu1, TComponentKind::MainMenu);
    RegisterComponent(N1, TComponentKind::MenuItem);
    RegisterComponent(N2, TComponentKind::MenuItem);
    RegisterComponent(N3, TComponentKind::MenuItem);
    RegisterComponent(N7, TComponentKind::MenuItem);
    RegisterComponent(SkinData1, TComponentKind::Other);
    RegisterComponent(f1, TComponentKind::MenuItem);
    RegisterComponent(N8, TComponentKind::MenuItem);
    RegisterComponent(N9, TComponentKind::MenuItem);
    RegisterComponent(w1, TComponentKind::MenuItem);
    RegisterComponent(d1, TComponentKind::MenuItem);
    RegisterComponent(Label6, TComponentKind::Label);
    RegisterComponent(Label7, TComponentKind::Label);
}

void TForm1::LayoutControls() {
    const int menuHeight = MainMenu1->sizeHint().height();
    const int w = width();
    MainMenu1->setGeometry(0, 0, w, menuHeight);
    RzPanel1->setGeometry(0, menuHeight, w, kTopPanelHeight);
    Panel1->setGeometry(0, height() - kStatusHeight, w, kStatusHeight);
    const int memoTop = menuHeight + kTopPanelHeight;
    Memo1->setGeometry(0, memoTop, w, std::max(0, height() - kStatusHeight - memoTop));

    // The file fields stretch with the window. The convert button has no anchors: it keeps the centre of
    // its designed place in proportion to the panel's width.
    const int grow = w - kClientWidth;
    RzButtonEdit1->resize(std::max(0, kFieldWidth + grow), RzButtonEdit1->height());
    RzButtonEdit2->resize(std::max(0, kFieldWidth + grow), RzButtonEdit2->height());
    const int centre = kButtonLeft + kButtonWidth / 2;
    SpeedButton1->move(centre * w / kClientWidth - kButtonWidth / 2, kButtonTop);
}

void TForm1::ApplyFont() {
    ApplyWindowFont(this);
    // Labels take the size of their text in it.
    for (TLabel* label : {Label1, Label2, Label3, Label4, Label6, Label7})
        label->adjustSize();
}

void TForm1::PlaceAtDesignSize() {
    // The menu bar's height follows its font and style; the client area below it keeps its designed size.
    resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
    LayoutControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm1::Guard(void (TForm1::*handler)()) {
    Guarded(this, [this, handler] {
        try {
            (this->*handler)();
        } catch (...) {
            if (m_closeRequested)
                return;
            throw;
        }
    });
}

// ---- Window events

void TForm1::showEvent(QShowEvent* event) {
    TForm::showEvent(event);
    // Only when the window is shown, not when it comes back from being minimised.
    if (event->spontaneous())
        return;
    m_closeRequested = false;
    Guard(&TForm1::FormShow);
    // Parts of the menu bar are made as it is laid out.
    ApplyFont();
    // The window opens centred at its design size (with the skin on), whatever it was before.
    PlaceAtDesignSize();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (m_activeRequests > 0) {
        event->ignore();
        m_closeRequested = true;
        StopRunsForClose();
        return;
    }
    Guard(&TForm1::FormClose);
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    TForm::resizeEvent(event);
    LayoutControls();
}

void TForm1::StopRunsForClose() {
    // A user who closes the window wants the program to end, not to wait for the output; the operation
    // removes what its stopped run has written. It may start another run after the stopped one (adding
    // music runs two), so the stop is repeated until the request is over.
    FFEncoder1->StopTasks(false);
    m_stopTimer->start();
}

// ---- Handlers

void TForm1::FormShow() {
    f_linkMedia = nullptr;
    SkinData1->SetActive(false);
    SkinData1->SetActive(true);
    QApplication::setApplicationName(QStringLiteral("Tunelay"));
    setWindowTitle(QStringLiteral("Tunelay ver:1.12"));
    Panel1->SetCaption(kStatusLine);
    Panel1->SetHint(Panel1->Caption());
    SetOpenDialogFilter(*OpenDialog1, kMediaMasks);
    SetSaveDialogFilter(*SaveDialog1, kMediaMasks);
    Timer1->stop();
    Timer1->start();
}

void TForm1::Timer1Timer() {
    Timer1->stop();
    try {
        LoadFormState(this, std::string(), false, false, kLogTag);
    } catch (const std::exception&) {
        // The saved values are a convenience: without them the window keeps its defaults, and the libraries
        // must load all the same.
    }
    std::string usedFolder;
    store::LoadFFmpegDefault(*FFEncoder1, usedFolder);
}

void TForm1::FormClose() {
    delete f_linkMedia; // clears the reference
    try {
        SaveFormState(this, std::string(), kLogTag);
    } catch (const std::exception&) {
        // Values that cannot be kept are lost; the window closes all the same.
    }
}

// The pickers do not hold the caller: the next file may be chosen while a request runs, and a dialog left
// open then must not hold back that request's end.
void TForm1::RzButtonEdit1ButtonClick() {
    OpenDialog1->ExecuteThen(this, [this] { RzButtonEdit1->SetText(OpenDialog1->FileName); });
}

void TForm1::RzButtonEdit2ButtonClick() {
    OpenDialog1->ExecuteThen(this, [this] { RzButtonEdit2->SetText(OpenDialog1->FileName); });
}

void TForm1::N2Click() {
    close();
}

void TForm1::N7Click() {
    Tf_about about(this);
    f_about = &about;
    about.exec();
}

// The join tool is made once and kept, so its list and settings stay as the user left them until the
// program ends.
void TForm1::w1Click() {
    if (!f_linkMedia)
        f_linkMedia = new Tf_linkMedia(this, *FFEncoder1);
    f_linkMedia->exec();
}

// Every use of the cut tool starts with a fresh window.
void TForm1::d1Click() {
    Tf_CutMedia cut(this, *FFEncoder1);
    f_CutMedia = &cut;
    cut.exec();
}

template <typename Operation> void TForm1::RunRequest(Operation&& operation) {
    Memo1->Clear();
    ++m_activeRequests;
    UpdateMenuItems();
    try {
        AddLog(QStringLiteral("开始处理,请稍等......"), Memo1, Panel1);
        operation();
    } catch (...) {
        EndRequest();
        throw;
    }
    EndRequest();
}

void TForm1::EndRequest() {
    AddLog(QStringLiteral("处理结束"), Memo1, Panel1);
    Panel1->SetCaption(Panel1->Hint());
    --m_activeRequests;
    UpdateMenuItems();
    if (m_closeRequested && m_activeRequests == 0) {
        m_stopTimer->stop();
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TForm1::UpdateMenuItems() {
    const bool idle = m_activeRequests == 0;
    for (QAction* item : {N8, N9, w1, d1, N7})
        item->setEnabled(idle);
}

void TForm1::ReportSuccess(const QString& text) {
    if (!m_closeRequested)
        ShowInfoBox(text);
}

void TForm1::SpeedButton1Click() {
    // A request while another runs is refused before it asks for anything: its save dialog would hold back
    // the running request's end, and clearing the log would wipe that request's lines.
    TOperationScope::RefuseWhileBusy(*FFEncoder1);
    TrimFormEdits(this);
    if (!FileExistsEx(Utf8(RzButtonEdit1->Text()), false)) {
        ShowInfoBox(QStringLiteral("多媒体文件不存在!"));
        return;
    }
    if (!FileExistsEx(Utf8(RzButtonEdit2->Text()), false)) {
        ShowInfoBox(QStringLiteral("背景音乐文件不存在!"));
        return;
    }
    if (!SaveDialog1->Execute(this))
        return;

    RunRequest([this] {
        const QString output = SaveDialog1->FileName;
        const std::string extension = ExtractFileExtLower(Utf8(output));
        const std::string media = Utf8(RzButtonEdit1->Text());
        const std::string music = Utf8(RzButtonEdit2->Text());
        const int32_t foreground = VolumeOf(SpinEdit1);
        const int32_t background = VolumeOf(SpinEdit2);
        if (extension == ".mp3" || extension == ".wav")
            MixAudioFiles(*FFEncoder1, media, music, Utf8(output), foreground, background);
        else
            AddMusicToMedia(*FFEncoder1, media, music, Utf8(output), foreground, background);
        AddLog(QStringLiteral("背景音乐添加完毕") + output, Memo1, Panel1);
        ReportSuccess(QStringLiteral("背景音乐添加完毕!"));
    });
}

void TForm1::ExtractCommand(int streamType, const QString& doneText) {
    TOperationScope::RefuseWhileBusy(*FFEncoder1);
    if (!OpenDialog1->Execute(this))
        return;
    if (!SaveDialog1->Execute(this))
        return;
    RunRequest([this, streamType, &doneText] {
        const QString input = OpenDialog1->FileName;
        const QString output = SaveDialog1->FileName;
        ConvertMediaFile(*FFEncoder1, Utf8(input), Utf8(output), 0, 0, streamType, true);
        AddLog(doneText + output, Memo1, Panel1);
        ReportSuccess(doneText);
    });
}

void TForm1::N8Click() {
    ExtractCommand(kStreamAudioOnly, QStringLiteral("音频提取完毕!"));
}

void TForm1::N9Click() {
    ExtractCommand(kStreamVideoOnly, QStringLiteral("视频提取完毕!"));
}
