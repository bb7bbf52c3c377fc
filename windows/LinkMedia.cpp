/*
 * Builds the join tool's window in code and keeps its file list, selection and status line in
 * step. The constructor creates the controls and stacks them in a layout. It then connects every
 * button, list and timer signal to its handler through Guarded, so an exception from a handler
 * ends in the error box. The list handlers edit the list under m_changingList, which keeps the
 * list's own row changes from re-entering UpdateStatus, and refresh the status line once at the
 * end. Timer1 defers the restore of the saved state until the window is shown, and FormClose saves
 * it under the same arguments.
 */
#include "windows/LinkMedia.h"

#include "media/Dialogs.h"
#include "media/FormState.h"
#include "media/Operations.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Guard.h"
#include "windows/Pictures.h"

#include <QLayout>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

Tf_linkMedia* f_linkMedia = nullptr;

namespace {

// The client size of the window as designed.
constexpr int kClientWidth = 543;
constexpr int kClientHeight = 291;

// List rows 13 pixels high, as the list was designed, unless the font needs more to be read whole.
class RowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // A font whose lines are 17 pixels high gives 17-pixel rows; one of 11 pixels still gives
        // 13.
        size.setHeight(std::max(13, option.fontMetrics.height()));
        return size;
    }
};

// Every button sits 12 pixels down in the 49-pixel panel and is 22 high; ToolPicture also supplies
// the greyed picture shown while a button is disabled.
TSpeedButton* MakeButton(QWidget* parent, const QString& name, TToolPicture picture, int left, int width) {
    auto* button = new TSpeedButton(parent);
    button->setObjectName(name);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(ToolPicture(picture));
    button->setIconSize(QSize(16, 16));
    button->setGeometry(left, 12, width, 22);
    // The skin pads its buttons for captions; at 23 x 22 that would leave the picture 9 pixels wide.
    button->setStyleSheet(QStringLiteral("padding: 1px;"));
    return button;
}

} // namespace

Tf_linkMedia::Tf_linkMedia(TForm* owner, TFFEncoder& encoder)
    : TToolWindow(owner, QStringLiteral("f_linkMedia"), QStringLiteral("多媒体文件连接")),
      m_encoder(encoder) {
    // The size is set before centring, so the window is centred at its designed size.
    resize(kClientWidth, kClientHeight);
    CentreOnScreen();

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setFixedHeight(49);
    // The buttons keep their places from the left when the window is resized.
    SpeedButton1 = MakeButton(Panel1, QStringLiteral("SpeedButton1"), TToolPicture::Add, 8, 23);
    SpeedButton2 = MakeButton(Panel1, QStringLiteral("SpeedButton2"), TToolPicture::Remove, 39, 23);
    SpeedButton3 = MakeButton(Panel1, QStringLiteral("SpeedButton3"), TToolPicture::Up, 70, 23);
    SpeedButton4 = MakeButton(Panel1, QStringLiteral("SpeedButton4"), TToolPicture::Down, 101, 23);
    // At 493 + 23 = 516, the close button ends 27 pixels short of the designed 543-pixel width;
    // like the others it does not follow the right edge.
    SpeedButton5 = MakeButton(Panel1, QStringLiteral("SpeedButton5"), TToolPicture::Close, 493, 23);
    SpeedButton6 = MakeButton(Panel1, QStringLiteral("SpeedButton6"), TToolPicture::Join, 448, 22);
    RadioGroup1 = new TRadioGroup(Panel1);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->SetCaption(QStringLiteral("输出类型"));
    RadioGroup1->SetColumns(3);
    RadioGroup1->SetItems(
        {QStringLiteral("不关心"), QStringLiteral("只输出音频"), QStringLiteral("只输出视频")});
    // The chosen index goes to JoinMediaFiles unchanged, so the order of these items is part of
    // the call.
    RadioGroup1->SetItemIndex(0);
    // Three choices side by side under the caption: the box is only 41 pixels high.
    RadioGroup1->layout()->setContentsMargins(8, 0, 4, 0);
    RadioGroup1->setGeometry(136, 3, 289, 41);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    // Several files can be selected for the up and down moves; the current row is tracked
    // separately from the selection.
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setItemDelegate(new RowHeightDelegate(ListBox1));

    Panel2 = new TPanel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(27);

    // Only the list stretches (factor 1); the two panels keep their fixed heights of 49 and 27.
    auto* bands = new QVBoxLayout(this);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);
    bands->addWidget(Panel1);
    bands->addWidget(ListBox1, 1);
    bands->addWidget(Panel2);

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->MultiSelect = true;
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // With a 1 ms interval, FormShow's start makes Timer1Timer run just after the show, with the
    // window already visible.
    Timer1->setInterval(1);

    RegisterComponent(Panel1, TComponentKind::Panel);
    RegisterComponent(SpeedButton1, TComponentKind::SpeedButton);
    RegisterComponent(SpeedButton2, TComponentKind::SpeedButton);
    RegisterComponent(SpeedButton3, TComponentKind::SpeedButton);
    RegisterComponent(SpeedButton4, TComponentKind::SpeedButton);
    RegisterComponent(SpeedButton5, TComponentKind::SpeedButton);
    RegisterComponent(ListBox1, TComponentKind::ListBox);
    RegisterComponent(SpeedButton6, TComponentKind::SpeedButton);
    RegisterComponent(Panel2, TComponentKind::Panel);
    RegisterComponent(OpenDialog1, TComponentKind::OpenDialog);
    RegisterComponent(SaveDialog1, TComponentKind::SaveDialog);
    RegisterComponent(RadioGroup1, TComponentKind::RadioGroup);
    RegisterComponent(Timer1, TComponentKind::Timer);

    ApplyWindowFont(this);

    // Each click calls its handler with the button as sender, inside Guarded.
    const auto wire = [this](TSpeedButton* button, void (Tf_linkMedia::*handler)(QObject*)) {
        connect(button, &QToolButton::clicked, this,
                [this, button, handler] { Guarded(this, [&] { (this->*handler)(button); }); });
    };
    wire(SpeedButton1, &Tf_linkMedia::SpeedButton1Click);
    wire(SpeedButton2, &Tf_linkMedia::SpeedButton2Click);
    wire(SpeedButton3, &Tf_linkMedia::SpeedButton3Click);
    wire(SpeedButton4, &Tf_linkMedia::SpeedButton4Click);
    wire(SpeedButton5, &Tf_linkMedia::SpeedButton5Click);
    wire(SpeedButton6, &Tf_linkMedia::SpeedButton6Click);
    // A click in the list, or the user moving the current item with the keys.
    connect(ListBox1, &QAbstractItemView::clicked, this,
            [this] { Guarded(this, [this] { ListBox1Click(ListBox1); }); });
    // This signal also fires when the window moves the current row itself; those changes are
    // skipped here and end with their own UpdateStatus.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        if (!m_changingList)
            Guarded(this, [this] { ListBox1Click(ListBox1); });
    });
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded(this, [this] { Timer1Timer(Timer1); }); });
    // FormCreate runs last, once both dialogs exist for it to set their filters.
    Guarded(this, [this] { FormCreate(this); });
}

Tf_linkMedia::~Tf_linkMedia() {
    // The global is cleared only while it still points at this window, so another window it points
    // at is left alone.
    if (f_linkMedia == this)
        f_linkMedia = nullptr;
}

QStringList Tf_linkMedia::Files() const {
    QStringList files;
    for (int i = 0; i < ListBox1->count(); ++i)
        files << ListBox1->item(i)->text();
    return files;
}

void Tf_linkMedia::UpdateStatus() {
    QString text = QStringLiteral("共%1个文件").arg(ListBox1->count());
    // The flag keeps currentRowChanged from calling back into UpdateStatus while this call is
    // running; std::exchange restores the earlier value, so calls can nest.
    if (ListBox1->currentRow() < 0 && ListBox1->count() > 0) {
        // The first file becomes the current one without being selected.
        const bool changing = std::exchange(m_changingList, true);
        ListBox1->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        m_changingList = changing;
    }
    // Three files with row 1 current give "共3个文件,当前2个"; an empty list shows only the count 0.
    if (ListBox1->currentRow() >= 0)
        text += QStringLiteral(",当前%1个").arg(ListBox1->currentRow() + 1);
    Panel2->SetCaption(text);
}

void Tf_linkMedia::MoveItem(int from, int to) {
    // The moved file comes out selected; the file it passes keeps its own selection, and the current file
    // stays the current one wherever it now stands.
    QListWidgetItem* current = ListBox1->currentItem();
    // After takeItem the rows below shift up by one, and insertItem then places the file at to in
    // the shortened list.
    QListWidgetItem* item = ListBox1->takeItem(from);
    ListBox1->insertItem(to, item);
    item->setSelected(true);
    if (current)
        ListBox1->setCurrentItem(current, QItemSelectionModel::NoUpdate);
}

// ---- Handlers

void Tf_linkMedia::FormCreate(QObject*) {
    SetOpenDialogFilter(*OpenDialog1, MediaFileMasks());
    SetSaveDialogFilter(*SaveDialog1, MediaFileMasks());
}

void Tf_linkMedia::FormShow(QObject*) {
    // Stopping first restarts the 1 ms count when the window is shown again before the timer has
    // fired.
    Timer1->stop();
    Timer1->start();
}

void Tf_linkMedia::Timer1Timer(QObject*) {
    // Stopped first, so the saved state is restored once per show.
    Timer1->stop();
    LoadFormState(this, std::string(), true, false, 1);
}

void Tf_linkMedia::FormClose(QObject*) {
    // The same key and number as the load in Timer1Timer, so a later show reads back what this
    // close wrote.
    SaveFormState(this, std::string(), 1);
}

void Tf_linkMedia::SpeedButton5Click(QObject*) {
    close();
}

void Tf_linkMedia::SpeedButton1Click(QObject*) {
    // The dialog does not hold the caller: files may be added while a join runs, and a dialog left open then
    // must not hold back that join's end.
    OpenDialog1->ExecuteThen(this, [this] {
        {
            const bool changing = std::exchange(m_changingList, true);
            // addItems may move the current row; those changes are suppressed, and the status line
            // is refreshed once afterwards.
            ListBox1->addItems(OpenDialog1->Files);
            m_changingList = changing;
        }
        UpdateStatus();
    });
}

void Tf_linkMedia::SpeedButton2Click(QObject*) {
    // The button removes the current row, not the selection; with no current row it does nothing.
    const int current = ListBox1->currentRow();
    if (current < 0)
        return;
    {
        const bool changing = std::exchange(m_changingList, true);
        delete ListBox1->takeItem(current);
        // The file that moves up into the gap becomes the current one, so each press removes the next file.
        if (ListBox1->count() > 0)
            ListBox1->setCurrentRow(std::min(current, ListBox1->count() - 1), QItemSelectionModel::NoUpdate);
        m_changingList = changing;
    }
    UpdateStatus();
}

void Tf_linkMedia::SpeedButton3Click(QObject*) {
    // Without a current row nothing moves, even when files are selected.
    if (ListBox1->currentRow() < 0)
        return;
    const bool changing = std::exchange(m_changingList, true);
    // The walk goes top down, so a selected file that has just moved up is not met again: with
    // rows 2 and 3 selected, 2 goes to 1 and then 3 goes to 2.
    for (int i = 0; i < ListBox1->count(); ++i) {
        if (ListBox1->item(i)->isSelected() && i >= 1)
            MoveItem(i, i - 1);
    }
    m_changingList = changing;
}

void Tf_linkMedia::SpeedButton4Click(QObject*) {
    if (ListBox1->currentRow() < 0)
        return;
    const bool changing = std::exchange(m_changingList, true);
    // The walk goes bottom up, mirroring the move up, so each selected file moves at most one
    // place per press.
    for (int i = ListBox1->count() - 1; i >= 0; --i) {
        if (ListBox1->item(i)->isSelected() && i + 1 < ListBox1->count())
            MoveItem(i, i + 1);
    }
    m_changingList = changing;
}

void Tf_linkMedia::SpeedButton6Click(QObject*) {
    // An empty list returns before the busy check or the save dialog.
    if (ListBox1->count() == 0)
        return;
    // A second join while one runs is refused before it asks for anything.
    TOperationScope::RefuseWhileBusy(m_encoder);
    if (!SaveDialog1->Execute(this))
        return;
    std::vector<std::string> files;
    for (const QString& file : Files())
        files.push_back(file.toStdString());
    const QString output = SaveDialog1->FileName;
    // The files go in list order; the success message below is reached only when this call
    // returns, while an exception from it goes to Guarded's error box.
    JoinMediaFiles(m_encoder, files, output.toStdString(), 0, RadioGroup1->ItemIndex(), true);
    const QString message = QStringLiteral("连接成功!") + output;
    Panel2->SetCaption(message);
    ShowInfoBox(message);
}

void Tf_linkMedia::ListBox1Click(QObject*) {
    UpdateStatus();
}
