#include "windows/CutMedia.h"

#include "media/Dialogs.h"
#include "media/FormState.h"
#include "media/Operations.h"
#include "media/Probe.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Guard.h"

#include <QAction>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

Tf_CutMedia* f_CutMedia = nullptr;

namespace {

const QString kZeroTime = QStringLiteral("00:00:00.000");

// The slider never has more positions than this; a longer file gets several frames per position.
constexpr int kMaxSliderPositions = 32767;

// FLastPosition after a load: no position is equal to it or one step away from it, so the next change of
// the slider seeks and shows the frame at its position.
constexpr int32_t kNoPosition = -2;

// The client size of the window as designed; the preview area between the two bands is 706 x 215.
constexpr int kClientWidth = 706;
constexpr int kClientHeight = 366;

// Nearest integer, halves to the even neighbour, whatever the floating-point rounding mode.
double RoundHalfEven(double value) {
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0))
        return below + 1.0;
    return below;
}

QString TimeText(int64_t microseconds) {
    return QString::fromStdString(FormatMsTime(microseconds / 1000));
}

bool RegularFileExists(const std::string& fileName) {
    std::error_code error;
    return !fileName.empty() && std::filesystem::is_regular_file(std::filesystem::path(fileName), error);
}

// The cut button's picture: a strip of film and a pair of scissors.
QIcon CutPicture() {
    QPixmap picture(44, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    // The film strip, with its sprocket holes.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 60, 60));
    painter.drawRect(2, 3, 16, 26);
    painter.setBrush(QColor(230, 230, 230));
    for (int y = 5; y < 27; y += 5) {
        painter.drawRect(4, y, 2, 3);
        painter.drawRect(14, y, 2, 3);
    }
    painter.setBrush(QColor(110, 170, 230));
    painter.drawRect(7, 6, 6, 9);
    painter.drawRect(7, 17, 6, 9);

    // The scissors: two crossed blades and two finger rings.
    painter.setPen(QPen(QColor(40, 40, 40), 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(24, 4), QPointF(37, 20));
    painter.drawLine(QPointF(40, 4), QPointF(27, 20));
    painter.setPen(QPen(QColor(200, 40, 40), 2.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(25.5, 25), 4, 4);
    painter.drawEllipse(QPointF(38.5, 25), 4, 4);
    painter.end();
    return QIcon(picture);
}

} // namespace

Tf_CutMedia::Tf_CutMedia(TForm* owner, TFFEncoder& encoder)
    : TToolWindow(owner, QStringLiteral("f_CutMedia"), QStringLiteral("多媒体文件截取")), m_encoder(encoder) {
    resize(kClientWidth, kClientHeight);
    CentreOnScreen();

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(41);
    Label1 = new TLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->SetCaption(QStringLiteral("文件"));
    RzButtonEdit1 = new TRzButtonEdit(Panel1);
    RzButtonEdit1->setObjectName(QStringLiteral("RzButtonEdit1"));
    RzButtonEdit1->setFixedHeight(21);
    auto* fileRow = new QHBoxLayout(Panel1);
    fileRow->setContentsMargins(12, 10, 8, 10);
    fileRow->setSpacing(8);
    fileRow->addWidget(Label1);
    fileRow->addWidget(RzButtonEdit1, 1);

    // The preview area is the whole of Panel3: no bevel takes space from it.
    Panel3 = new TPanel(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameStyle(QFrame::NoFrame);
    Image1 = new QLabel(Panel3);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignCenter);
    // The picture never asks for room: it is made to fit the area, not the area to fit it.
    Image1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* previewLayout = new QVBoxLayout(Panel3);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(Image1);

    Panel2 = new TPanel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(110);
    Label2 = new TLabel(Panel2);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->SetCaption(QStringLiteral("当前位置"));
    TrackBar1 = new TTrackBar(Panel2);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->SetMin(0);
    TrackBar1->SetMax(10);
    TrackBar1->setEnabled(false);
    Label4 = new TLabel(Panel2);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->SetCaption(kZeroTime);
    b_b = new TSpeedButton(Panel2);
    b_b->setObjectName(QStringLiteral("b_b"));
    b_b->SetCaption(QStringLiteral("起始位置"));
    b_b->setFixedSize(75, 25);
    b_b->setEnabled(false);
    Label6 = new TLabel(Panel2);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->SetCaption(kZeroTime);
    Label6->setContextMenuPolicy(Qt::CustomContextMenu);
    b_e = new TSpeedButton(Panel2);
    b_e->setObjectName(QStringLiteral("b_e"));
    b_e->SetCaption(QStringLiteral("截止位置"));
    b_e->setFixedSize(75, 25);
    b_e->setEnabled(false);
    Label5 = new TLabel(Panel2);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->SetCaption(kZeroTime);
    Label5->setContextMenuPolicy(Qt::CustomContextMenu);

    // The right end of the band, its full height: the output type and the cut button.
    Panel4 = new TPanel(Panel2);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFixedWidth(183);
    RadioGroup1 = new TRadioGroup(Panel4);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->SetCaption(QStringLiteral("输出类型"));
    RadioGroup1->SetItems(
        {QStringLiteral("不关心"), QStringLiteral("只输出音频"), QStringLiteral("只输出视频")});
    RadioGroup1->SetItemIndex(0);
    RadioGroup1->layout()->setContentsMargins(6, 0, 2, 2);
    RadioGroup1->layout()->setSpacing(2);
    RadioGroup1->setFixedWidth(112);
    b_do = new TSpeedButton(Panel4);
    b_do->setObjectName(QStringLiteral("b_do"));
    b_do->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b_do->setIcon(CutPicture());
    b_do->setIconSize(QSize(44, 32));
    b_do->setFixedSize(65, 49);
    b_do->setEnabled(false);
    auto* output = new QHBoxLayout(Panel4);
    output->setContentsMargins(2, 2, 1, 2);
    output->setSpacing(0);
    output->addWidget(RadioGroup1);
    output->addWidget(b_do, 0, Qt::AlignCenter);

    auto* marks = new QHBoxLayout;
    marks->setSpacing(8);
    marks->addWidget(b_b);
    marks->addWidget(Label6);
    marks->addSpacing(32);
    marks->addWidget(b_e);
    marks->addWidget(Label5);
    marks->addStretch(1);
    // The left part of the band: the slider and its time, the marks below.
    auto* position = new QGridLayout;
    position->setContentsMargins(0, 4, 0, 6);
    position->setHorizontalSpacing(8);
    position->addWidget(Label2, 0, 0);
    position->addWidget(TrackBar1, 0, 1);
    position->addWidget(Label4, 1, 0, 1, 2);
    position->addLayout(marks, 2, 0, 1, 2);
    position->setColumnStretch(1, 1);
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(8, 0, 0, 0);
    bottom->setSpacing(8);
    bottom->addLayout(position, 1);
    bottom->addWidget(Panel4);

    auto* bands = new QVBoxLayout(this);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);
    bands->addWidget(Panel1);
    bands->addWidget(Panel3, 1);
    bands->addWidget(Panel2);

    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    z1 = PopupMenu1->AddItem(QStringLiteral("z1"), QStringLiteral("最小"));
    PopupMenu2 = new TPopupMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    N1 = PopupMenu2->AddItem(QStringLiteral("N1"), QStringLiteral("最大"));

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1);
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(0);

    // The owned components in the order of the window's design, which is the order of the keys in the
    // form-state file (the file, the marks, the slider, the cut button, the output type, the mark menus).
    // They are restored in this order too, so the file name is loaded before the slider's position comes
    // back.
    RegisterComponent(Panel1, TComponentKind::Panel);
    RegisterComponent(Label1, TComponentKind::Label);
    RegisterComponent(RzButtonEdit1, TComponentKind::ButtonEdit);
    RegisterComponent(Panel3, TComponentKind::Panel);
    RegisterComponent(Image1, TComponentKind::Image);
    RegisterComponent(Panel2, TComponentKind::Panel);
    RegisterComponent(Label2, TComponentKind::Label);
    RegisterComponent(b_b, TComponentKind::SpeedButton);
    RegisterComponent(Label6, TComponentKind::Label);
    RegisterComponent(b_e, TComponentKind::SpeedButton);
    RegisterComponent(Label5, TComponentKind::Label);
    RegisterComponent(TrackBar1, TComponentKind::TrackBar);
    RegisterComponent(Label4, TComponentKind::Label);
    RegisterComponent(Panel4, TComponentKind::Panel);
    RegisterComponent(b_do, TComponentKind::SpeedButton);
    RegisterComponent(RadioGroup1, TComponentKind::RadioGroup);
    RegisterComponent(PopupMenu1, TComponentKind::PopupMenu);
    RegisterComponent(z1, TComponentKind::MenuItem);
    RegisterComponent(PopupMenu2, TComponentKind::PopupMenu);
    RegisterComponent(N1, TComponentKind::MenuItem);
    RegisterComponent(OpenDialog1, TComponentKind::OpenDialog);
    RegisterComponent(SaveDialog1, TComponentKind::SaveDialog);
    RegisterComponent(Timer1, TComponentKind::Timer);

    ApplyWindowFont(this);
    // The mark labels are as wide as the longest time they show, empty or not, so that "截止位置" and the
    // end mark stay where they are whatever the start mark reads.
    for (TLabel* mark : {Label6, Label5})
        mark->setFixedWidth(mark->fontMetrics().horizontalAdvance(QStringLiteral("000:00:00.000")) + 4);
    // The preview is fitted to its area again whenever the area changes size.
    Panel3->installEventFilter(this);

    connect(RzButtonEdit1, &TRzButtonEdit::ButtonClick, this, [this] { PickFile(); });
    connect(RzButtonEdit1, &QLineEdit::textChanged, this, [this] { OnFileTextChanged(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded(this, [this] { Timer1Timer(Timer1); }); });
    connect(m_previewTimer, &QTimer::timeout, this,
            [this] { Guarded(this, [this] { ShowPendingPreview(); }); });
    // Every change of the position, and the end of a drag, which repeats the position already handled.
    connect(TrackBar1, &QSlider::valueChanged, this,
            [this] { Guarded(this, [this] { TrackBar1Change(TrackBar1); }); });
    connect(TrackBar1, &QSlider::sliderReleased, this,
            [this] { Guarded(this, [this] { TrackBar1Change(TrackBar1); }); });
    connect(b_b, &QToolButton::clicked, this, [this] { Guarded(this, [this] { b_bClick(b_b); }); });
    connect(b_e, &QToolButton::clicked, this, [this] { Guarded(this, [this] { b_eClick(b_e); }); });
    connect(b_do, &QToolButton::clicked, this, [this] { Guarded(this, [this] { b_doClick(b_do); }); });
    connect(z1, &QAction::triggered, this, [this] { Guarded(this, [this] { z1Click(z1); }); });
    connect(N1, &QAction::triggered, this, [this] { Guarded(this, [this] { N1Click(N1); }); });
    connect(Label6, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ShowMarkMenu(PopupMenu1, &Tf_CutMedia::PopupMenu1Popup, Label6->mapToGlobal(pos));
    });
    connect(Label5, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ShowMarkMenu(PopupMenu2, &Tf_CutMedia::PopupMenu2Popup, Label5->mapToGlobal(pos));
    });
    Guarded(this, [this] { FormCreate(this); });
}

Tf_CutMedia::~Tf_CutMedia() {
    if (f_CutMedia == this)
        f_CutMedia = nullptr;
}

QString Tf_CutMedia::LoadedFileHint() const {
    return RzButtonEdit1->property("Hint").toString();
}

void Tf_CutMedia::SetLoadedFileHint(const QString& fileName) {
    RzButtonEdit1->setProperty("Hint", fileName);
}

int64_t Tf_CutMedia::SliderTime(int position, int max, int64_t duration) {
    if (max < 1)
        return 0;
    const double fraction = static_cast<double>(position) / static_cast<double>(max);
    return static_cast<int64_t>(RoundHalfEven(fraction * static_cast<double>(duration)));
}

// ---- Handlers

void Tf_CutMedia::FormCreate(QObject*) {
    SetOpenDialogFilter(*OpenDialog1, MediaFileMasks());
    SetSaveDialogFilter(*SaveDialog1, MediaFileMasks());
    FFrameBitmap = QImage();
    FViewBitmap = QImage();
}

void Tf_CutMedia::FormShow(QObject*) {
    f_CutMedia = this;
    Timer1->stop();
    Timer1->start();
}

void Tf_CutMedia::Timer1Timer(QObject*) {
    Timer1->stop();
    // The restored file name is probed inside the restore; the slider changes that the restore makes on the
    // way are not previews.
    FInUpdate = true;
    m_keepChangeFailure = true;
    m_changeFailure = nullptr;
    m_restoring = true;
    {
        const auto restored = qScopeGuard([this] {
            m_restoring = false;
            m_keepChangeFailure = false;
            FInUpdate = false;
        });
        LoadFormState(this, std::string(), true, false, 1);
    }
    // The restore lets events run: the window may have been closed meanwhile, after its close handler had
    // closed the decoder that the restored file name then opened again.
    const bool pick = std::exchange(m_pickAfterRestore, false);
    if (!isVisible()) {
        if (!m_encoder.Busy())
            m_encoder.EmbeddedDecoder().CloseFile();
        return;
    }
    if (pick)
        QTimer::singleShot(0, this, [this] { PickFile(); });
    if (std::exception_ptr failure = std::exchange(m_changeFailure, nullptr))
        std::rethrow_exception(failure);
    LoadMedia();
    TrackBar1Change(nullptr);
}

void Tf_CutMedia::FormClose(QObject*) {
    DropPendingPreview();
    // Closed while a cut runs: the cut's own probe has closed the decoder already, and the encoder is the
    // cut's until it ends.
    if (!m_encoder.Busy())
        m_encoder.EmbeddedDecoder().CloseFile();
    FFrameBitmap = QImage();
    FViewBitmap = QImage();
    SaveFormState(this, std::string(), 1);
}

void Tf_CutMedia::RzButtonEdit1ButtonClick(QObject*) {
    // A file is loaded through the encoder: while a run is under way the load could only be refused, and the
    // dialog would hold back the run's end for as long as it stayed open.
    TOperationScope::RefuseWhileBusy(m_encoder);
    if (!OpenDialog1->Execute(this))
        return;
    SetFileText(OpenDialog1->FileName);
    LoadMedia();
    TrackBar1Change(nullptr);
}

void Tf_CutMedia::RzButtonEdit1Change(QObject*) {
    LoadMedia();
}

void Tf_CutMedia::b_bClick(QObject*) {
    // A mark takes the time of the frame at the slider, also when its picture has not come yet.
    ShowPendingPreview();
    FStartTime = FCurrentTime;
    Label6->SetCaption(TimeText(FStartTime));
}

void Tf_CutMedia::b_eClick(QObject*) {
    ShowPendingPreview();
    FEndTime = FCurrentTime;
    Label5->SetCaption(TimeText(FEndTime));
}

void Tf_CutMedia::z1Click(QObject*) {
    FStartTime = 0;
    Label6->SetCaption(kZeroTime);
}

void Tf_CutMedia::N1Click(QObject*) {
    FEndTime = FInfo.Duration;
    Label5->SetCaption(TimeText(FEndTime));
}

bool Tf_CutMedia::PopupMenu1Popup(QObject*) {
    return b_b->isEnabled();
}

bool Tf_CutMedia::PopupMenu2Popup(QObject*) {
    return b_e->isEnabled();
}

void Tf_CutMedia::b_doClick(QObject*) {
    // A second cut while one runs is refused before it asks for anything.
    TOperationScope::RefuseWhileBusy(m_encoder);
    if (FStartTime > FInfo.Duration)
        FStartTime = FInfo.Duration;
    if (FEndTime > FInfo.Duration)
        FEndTime = FInfo.Duration;
    if (FEndTime <= FStartTime) {
        ShowInfoBox(QStringLiteral("截止时间应大于起始时间!"));
        return;
    }
    if (!SaveDialog1->Execute(this))
        return;

    const std::string source = RzButtonEdit1->Text().toStdString();
    const std::string output = SaveDialog1->FileName.toStdString();
    try {
        ConvertMediaFile(m_encoder, source, output, FEndTime - FStartTime, FStartTime,
                         RadioGroup1->ItemIndex(), true);
    } catch (...) {
        // The cut's own probe closed the preview's file. Open it again, so that the preview goes on working
        // and the marks stay for another try.
        if (isVisible() && TrackBar1->isEnabled()) {
            try {
                ReopenDecoder();
            } catch (...) {
                // The cut's failure is the one to report.
            }
        }
        throw;
    }
    // A window closed while the cut ran does not take the decoder again.
    if (isVisible()) {
        LoadMedia();
        TrackBar1Change(nullptr);
    }
    ShowInfoBox(QStringLiteral("转换完毕!"));
}

// ---- Loading

void Tf_CutMedia::LoadMedia() {
    DropPendingPreview();
    TrackBar1->setEnabled(false);
    b_do->setEnabled(false);
    b_b->setEnabled(false);
    b_e->setEnabled(false);
    Label6->SetCaption(QString());
    Label5->SetCaption(QString());
    Image1->clear();

    const QString text = RzButtonEdit1->Text();
    const std::string fileName = text.toStdString();
    if (text != LoadedFileHint() && RegularFileExists(fileName)) {
        if (!IsMediaFile(m_encoder, fileName))
            throw Exception("文件不是有效的多媒体文件!\r\n" + fileName);
        GetMultiMediaInfo(m_encoder, fileName, FInfo);
        SetLoadedFileHint(text);
    }
    if (text != LoadedFileHint() || !RegularFileExists(fileName))
        return;

    ReopenDecoder();
    TrackBar1->setEnabled(true);
    b_do->setEnabled(true);
    b_b->setEnabled(true);
    b_e->setEnabled(true);

    const int max = std::clamp(FInfo.FrameCount, 0, kMaxSliderPositions);
    TrackBar1->SetMax(max);
    TrackBar1->SetFrequency(max > 10 ? max / 10 : 1);
    TrackBar1->SetPageSize(max < 10 ? 2 : max < 100 ? 5 : max / 20);

    Label6->SetCaption(kZeroTime);
    FStartTime = 0;
    Label5->SetCaption(TimeText(FInfo.Duration));
    FEndTime = FInfo.Duration;

    // Every load, a typed name included, brings the time and the preview up to the new file at the
    // slider's position. The time is that of the slider until a frame is shown, so a mark never takes a
    // time of the file shown before, even when no frame of this one can be decoded.
    FCurrentTime = SliderTime(TrackBar1->Position(), TrackBar1->Max(), FInfo.Duration);
    Label4->SetCaption(TimeText(FCurrentTime));
    FLastPosition = kNoPosition;
    m_loading = true;
    const auto loaded = qScopeGuard([this] { m_loading = false; });
    TrackBar1Change(nullptr);
}

void Tf_CutMedia::ReopenDecoder() {
    TFFDecoder& decoder = m_encoder.EmbeddedDecoder();
    decoder.CloseFile();
    // A file that does not open again leaves a preview that finds no frames; there is nothing to report.
    decoder.OpenFile(RzButtonEdit1->Text().toStdString(), std::string());
    // The frame last shown belongs to the file before: the next change of the slider seeks afresh.
    DropPendingPreview();
    FLastPosition = kNoPosition;
}

void Tf_CutMedia::SetFileText(const QString& fileName) {
    const bool keeping = std::exchange(m_keepChangeFailure, true);
    m_changeFailure = nullptr;
    RzButtonEdit1->SetText(fileName);
    m_keepChangeFailure = keeping;
    if (std::exception_ptr failure = std::exchange(m_changeFailure, nullptr))
        std::rethrow_exception(failure);
}

void Tf_CutMedia::OnFileTextChanged() {
    if (m_keepChangeFailure) {
        try {
            RzButtonEdit1Change(RzButtonEdit1);
        } catch (...) {
            if (!m_changeFailure)
                m_changeFailure = std::current_exception();
        }
        return;
    }
    Guarded(this, [this] { RzButtonEdit1Change(RzButtonEdit1); });
}

void Tf_CutMedia::PickFile() {
    // A file picked while the saved state is restored would be probed twice, by the pick and by the restore
    // that goes on after it, and a file that is refused would be refused twice: it is picked once the
    // restore is over.
    if (m_restoring) {
        m_pickAfterRestore = true;
        return;
    }
    Guarded(this, [this] { RzButtonEdit1ButtonClick(RzButtonEdit1); });
}

bool Tf_CutMedia::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Panel3 && event->type() == QEvent::Resize && !Image1->pixmap().isNull())
        DrawPreview(FViewBitmap, FFrameBitmap);
    return TToolWindow::eventFilter(watched, event);
}

void Tf_CutMedia::ShowMarkMenu(TPopupMenu* menu, bool (Tf_CutMedia::*popup)(QObject*), const QPoint& pos) {
    bool open = false;
    Guarded(this, [&] { open = (this->*popup)(menu); });
    if (open)
        menu->popup(pos);
}

// ---- Preview

// The slider's own changes only record the move: the picture is made once the events that came in
// meanwhile have been handled, so that key presses arriving while a picture is being made move the slider at
// once and make one picture, of the position where it ends. A call from the window's own handlers shows the
// frame before it returns.
void Tf_CutMedia::TrackBar1Change(QObject* sender) {
    if (!FInfo.HasVideo) {
        FCurrentTime = SliderTime(TrackBar1->Position(), TrackBar1->Max(), FInfo.Duration);
        Label4->SetCaption(TimeText(FCurrentTime));
        return;
    }
    if (FInUpdate || !TrackBar1->isEnabled())
        return;
    // While a cut runs the decoder is the cut's, and the preview reports nothing: the position is previewed
    // when the cut has loaded the file again.
    if (m_encoder.Busy())
        return;
    if (TrackBar1->Position() != FLastPosition)
        RecordMove(TrackBar1->Position());
    if (sender != TrackBar1)
        ShowPendingPreview();
    else if (m_pending.waiting && !m_previewTimer->isActive())
        m_previewTimer->start();
}

// A move by one position steps one frame from the frame the moves before lead to; any other move seeks
// and makes the steps before it moot.
void Tf_CutMedia::RecordMove(int position) {
    if (position == FLastPosition + 1 || position == FLastPosition - 1) {
        m_pending.steps += position - FLastPosition;
    } else {
        m_pending.seek = true;
        m_pending.target = SliderTime(position, TrackBar1->Max(), FInfo.Duration);
        m_pending.steps = 0;
    }
    m_pending.waiting = true;
    FLastPosition = position;
}

void Tf_CutMedia::ShowPendingPreview() {
    m_previewTimer->stop();
    if (!m_pending.waiting || FInUpdate || m_encoder.Busy())
        return;
    const PendingPreview moves = std::exchange(m_pending, PendingPreview{});
    FInUpdate = true;
    const auto done = qScopeGuard([this] { FInUpdate = false; });

    // Only the frame the moves end on is shown. A step that fails leaves the frame where it was, and the
    // next one steps from there.
    TFFDecoder& decoder = m_encoder.EmbeddedDecoder();
    bool reached = moves.seek && SeekTo(moves.target);
    for (int step = 0; step < std::abs(moves.steps); ++step) {
        if (moves.steps > 0 ? decoder.DecodeNextFrame(-1) : decoder.DecodePreviousFrame(-1))
            reached = true;
    }
    if (reached)
        ShowFrame();
}

void Tf_CutMedia::DropPendingPreview() {
    m_previewTimer->stop();
    m_pending = PendingPreview{};
}

bool Tf_CutMedia::SeekTo(int64_t target) {
    TFFDecoder& decoder = m_encoder.EmbeddedDecoder();
    int flags = -1;
    for (const int tried : {0, 1, 4}) {
        if (decoder.Seek(target, tried)) {
            flags = tried;
            break;
        }
    }
    if (flags < 0)
        return false;
    bool landing = true;
    bool decoded = false;
    while (decoder.DecodeNextFrame(-1)) {
        decoded = true;
        const int64_t time = decoder.CurrentFrameTime();
        // A plain seek may land on the first key frame after the target, which can be seconds later. Then
        // the frames in between are reached from the key frame before the target instead.
        if (landing && flags == 0 && target > 0 && time > target && decoder.Seek(target, 1)) {
            landing = false;
            continue;
        }
        landing = false;
        if (target <= 0 || time >= target)
            return true;
    }
    // A file just loaded with the slider at its end shows its last frame rather than nothing.
    return m_loading && decoded;
}

void Tf_CutMedia::ShowFrame() {
    TFFDecoder& decoder = m_encoder.EmbeddedDecoder();
    FCurrentTime = decoder.CurrentFrameTime();
    Label4->SetCaption(TimeText(FCurrentTime));
    if (decoder.CopyFrameToBitmap(FFrameBitmap))
        DrawPreview(FViewBitmap, FFrameBitmap);
}

void DrawPreview(QImage& view, const QImage& frame) {
    if (static_cast<int64_t>(frame.width()) * frame.height() == 0 || !f_CutMedia)
        return;
    const QRect area = f_CutMedia->Panel3->contentsRect();
    const TRect target{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    if (target.Width() <= 0 || target.Height() <= 0)
        return;
    const TRect fitted = FitRect(TRect{0, 0, frame.width(), frame.height()}, target);
    if (fitted.Width() <= 0 || fitted.Height() <= 0)
        return;

    view = QImage(fitted.Width(), fitted.Height(), QImage::Format_RGB32);
    if (view.isNull())
        return;
    QPainter painter(&view);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, view.width(), view.height()), frame);
    painter.end();
    f_CutMedia->Image1->setPixmap(QPixmap::fromImage(view));
}

TRect FitRect(const TRect& source, const TRect& target) {
    if (source.Width() <= 0 || source.Height() <= 0 || target.Width() <= 0 || target.Height() <= 0)
        return TRect{target.Left, target.Top, target.Left, target.Top};
    const double rw = static_cast<double>(source.Width()) / target.Width();
    const double rh = static_cast<double>(source.Height()) / target.Height();
    if (rw >= rh) {
        const int margin = static_cast<int>(RoundHalfEven((target.Height() - source.Height() / rw) / 2.0));
        return TRect{target.Left, target.Top + margin, target.Right, target.Bottom - margin};
    }
    const int margin = static_cast<int>(RoundHalfEven((target.Width() - source.Width() / rh) / 2.0));
    return TRect{target.Left + margin, target.Top, target.Right - margin, target.Bottom};
}
