/*
 * Implements the thin Qt controls, most of which only forward the windows' names to the Qt widget
 * underneath. TSpinEdit keeps no separate value: every read, step and arrow check parses its text
 * again through ParseWhole, and the text is clamped to m_min..m_max on steps, SetValue and focus
 * loss. TRadioGroup gives each button its index as its id in an exclusive QButtonGroup, so
 * checkedId is the item index. The dialogs turn their VCL filter into Qt name filters and go
 * through Ui().
 */
#include "platform/vcl/Controls.h"

#include "platform/vcl/FileFilter.h"
#include "platform/vcl/UiServices.h"

#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>

#include <algorithm>

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

// ---- TSpinEdit

namespace {

// The whole number a spin edit's text holds; false when it holds none (also when it does not fit an int).
bool ParseWhole(const QString& text, int& value) {
    bool ok = false;
    // trimmed() lets surrounding spaces pass; toInt reports failure for empty text, a lone sign or
    // a number past the int range, and value is then left unchanged.
    const int parsed = text.trimmed().toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    // Starting from "0" makes Value() 0 before anything is set; the inner edit's textChanged is
    // relayed as this control's own signal.
    lineEdit()->setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::textChanged);
}

QString TSpinEdit::Text() const {
    return lineEdit()->text();
}

void TSpinEdit::SetText(const QString& text) {
    lineEdit()->setText(text);
    update(); // the arrows' enabled state follows the text
}

int TSpinEdit::Value() const {
    int value = 0;
    return ParseWhole(Text(), value) ? value : 0;
}

void TSpinEdit::SetValue(int value) {
    // SetValue(200) with the default range 0..128 shows "128".
    SetText(QString::number(std::clamp(value, m_min, m_max)));
}

void TSpinEdit::SetRange(int minValue, int maxValue) {
    m_min = minValue;
    // Keeping m_max at least m_min is what every std::clamp here relies on; the current text is
    // not re-clamped, only the arrows are redrawn.
    m_max = std::max(minValue, maxValue);
    update();
}

void TSpinEdit::Clamp() {
    int value = 0;
    // Text holding no whole number, such as "" or "-", stays as typed.
    if (ParseWhole(Text(), value) && (value < m_min || value > m_max))
        SetText(QString::number(std::clamp(value, m_min, m_max)));
}

void TSpinEdit::stepBy(int steps) {
    int value = 0;
    // Unparseable text steps from m_min, so one step up from an empty edit gives m_min + 1.
    if (!ParseWhole(Text(), value))
        value = m_min;
    // The sum is taken in long long so a large step cannot overflow int: text 127, range 0..128
    // and 10 steps give 137, shown as 128.
    const long long next = static_cast<long long>(std::clamp(value, m_min, m_max)) + steps;
    SetText(QString::number(std::clamp<long long>(next, m_min, m_max)));
    lineEdit()->selectAll();
}

QValidator::State TSpinEdit::validate(QString& input, int&) const {
    // Digits with an optional leading sign; anything else is refused as the user types it.
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input.at(i);
        if (c.isDigit() && c.unicode() < 128)
            continue;
        if (i == 0 && (c == u'-' || c == u'+'))
            continue;
        return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    if (isReadOnly() || !isEnabled())
        return StepNone;
    int value = 0;
    // Both arrows stay enabled for unparseable text, since stepBy then starts from m_min.
    if (!ParseWhole(Text(), value))
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (value < m_max)
        enabled |= StepUpEnabled;
    if (value > m_min)
        enabled |= StepDownEnabled;
    return enabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    Clamp();
}

void TSpinEdit::contextMenuEvent(QContextMenuEvent* event) {
    // The spin box's own menu runs an event loop until it closes, and everything that waits below it (a run
    // that has ended, say) waits with it; this one pops up and returns, as the menus of the other edits do.
    QMenu* menu = lineEdit()->createStandardContextMenu();
    // The menu deletes itself when closed, as nothing keeps it once popup() returns.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    const StepEnabled enabled = stepEnabled();
    QAction* up = menu->addAction(QAbstractSpinBox::tr("&Step up"));
    up->setEnabled(enabled.testFlag(StepUpEnabled));
    // Tying the lambda to this disconnects it if the edit is destroyed while the menu is open.
    connect(up, &QAction::triggered, this, [this] { stepBy(1); });
    QAction* down = menu->addAction(QAbstractSpinBox::tr("Step &down"));
    down->setEnabled(enabled.testFlag(StepDownEnabled));
    connect(down, &QAction::triggered, this, [this] { stepBy(-1); });
    menu->popup(event->globalPos());
    event->accept();
}

// ---- TRadioGroup

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), m_group(new QButtonGroup(this)), m_layout(new QGridLayout(this)) {
    m_group->setExclusive(true);
    // idToggled also fires for the button being unchecked; only the newly checked id is reported.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            emit itemIndexChanged(id);
    });
}

void TRadioGroup::SetItems(const QStringList& items) {
    // Old buttons leave the group before deletion; new ones take ids 0..n-1, and none is checked,
    // so ItemIndex() is then -1.
    for (QRadioButton* item : m_items) {
        m_group->removeButton(item);
        delete item;
    }
    m_items.clear();
    for (qsizetype i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], this);
        m_group->addButton(item, static_cast<int>(i));
        m_items.push_back(item);
    }
    Relayout();
}

QStringList TRadioGroup::Items() const {
    QStringList items;
    for (const QRadioButton* item : m_items)
        items << item->text();
    return items;
}

int TRadioGroup::Count() const {
    return static_cast<int>(m_items.size());
}

int TRadioGroup::ItemIndex() const {
    return m_group->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    // Returning when index equals ItemIndex() means that at -1 some button is checked, so
    // checkedButton() below is not null.
    if (index < -1 || index >= Count() || index == ItemIndex())
        return;
    if (index == -1) {
        // An exclusive group never unchecks its last button by itself.
        m_group->setExclusive(false);
        m_group->checkedButton()->setChecked(false);
        m_group->setExclusive(true);
        // The uncheck reached idToggled with checked false, which emits nothing, so -1 is emitted
        // here.
        emit itemIndexChanged(-1);
        return;
    }
    m_items[static_cast<size_t>(index)]->setChecked(true);
}

void TRadioGroup::SetColumns(int columns) {
    // At least one column keeps the division in Relayout from dividing by zero.
    m_columns = std::max(1, columns);
    Relayout();
}

QRadioButton* TRadioGroup::Item(int index) const {
    return index >= 0 && index < Count() ? m_items[static_cast<size_t>(index)] : nullptr;
}

void TRadioGroup::Relayout() {
    // Items run down the first column, then the next, as many per column as it takes.
    const int rows = (Count() + m_columns - 1) / m_columns;
    for (int i = 0; i < Count(); ++i) {
        m_layout->removeWidget(m_items[static_cast<size_t>(i)]);
        m_layout->addWidget(m_items[static_cast<size_t>(i)], rows ? i % rows : 0, rows ? i / rows : 0);
    }
}

// ---- TRzButtonEdit

TRzButtonEdit::TRzButtonEdit(QWidget* parent) : QLineEdit(parent), m_button(new QToolButton(this)) {
    m_button->setText(QStringLiteral("…"));
    m_button->setCursor(Qt::ArrowCursor);
    m_button->setFocusPolicy(Qt::NoFocus);
    connect(m_button, &QToolButton::clicked, this, &TRzButtonEdit::ButtonClick);
}

void TRzButtonEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    // A square button two pixels in from the top and right: height 24 gives a 20-pixel button at x
    // = width - 22; the right text margin keeps text from running under it.
    const int side = std::max(0, height() - 4);
    m_button->setGeometry(width() - side - 2, 2, side, side);
    setTextMargins(0, 0, side + 2, 0);
}

// ---- TSpeedButton

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

// ---- TTrackBar

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setRange(0, 10);
}

// ---- TPopupMenu

TPopupMenu::TPopupMenu(QWidget* parent) : QMenu(parent) {}

QAction* TPopupMenu::AddItem(const QString& name, const QString& caption, bool checkable) {
    QAction* action = addAction(caption);
    action->setObjectName(name);
    action->setCheckable(checkable);
    return action;
}

QAction* TPopupMenu::Item(const QString& name) const {
    // The first action with that objectName wins; nullptr means none.
    for (QAction* action : actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

// ---- TPanel

TPanel::TPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
}

void TPanel::SetCaption(const QString& caption) {
    if (caption == m_caption)
        return;
    m_caption = caption;
    update();
}

void TPanel::SetAlignment(Qt::Alignment alignment) {
    m_alignment = alignment;
    update();
}

void TPanel::paintEvent(QPaintEvent* event) {
    // The frame is drawn first and the caption over it, four pixels in from each side, on one
    // line, in the disabled text colour when the panel is disabled.
    QFrame::paintEvent(event);
    if (m_caption.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect().adjusted(4, 0, -4, 0), static_cast<int>(m_alignment | Qt::TextSingleLine),
                     m_caption);
}

TRzPanel::TRzPanel(QWidget* parent) : TPanel(parent) {}

// ---- TMemo, TLabel

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
}

QStringList TMemo::Lines() const {
    const QString text = toPlainText();
    // Empty text gives no lines rather than the single empty string split would return.
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {}

// ---- TOpenDialog, TSaveDialog

namespace {

// A file dialog's settings as the UI services take them.
TFileDialogRequest DialogRequest(const QString& filter, const QString& defaultExt, const QString& fileName) {
    TFileDialogRequest request;
    // The UI services receive Qt name filters joined by ";;", never the "|" form.
    request.filter = QtNameFilters(filter);
    request.defaultExt = defaultExt;
    request.fileName = fileName;
    return request;
}

} // namespace

TOpenDialog::TOpenDialog(QObject* parent) : QObject(parent) {}

bool TOpenDialog::Execute(QWidget* parent) {
    TFileDialogRequest request = DialogRequest(Filter, DefaultExt, FileName);
    request.multiple = MultiSelect;
    const QStringList files = Ui().GetOpenFileNames(parent, request);
    // An empty list is a cancel; Files and FileName then keep their earlier values.
    if (files.isEmpty())
        return false;
    Files = files;
    FileName = files.first();
    return true;
}

void TOpenDialog::ExecuteThen(QWidget* parent, std::function<void()> chosen) {
    TFileDialogRequest request = DialogRequest(Filter, DefaultExt, FileName);
    request.multiple = MultiSelect;
    // The QPointer lets the later callback see whether this dialog was deleted before the user
    // chose.
    const QPointer<TOpenDialog> self(this);
    Ui().AskOpenFileNames(parent, request, [self, chosen = std::move(chosen)](const QStringList& files) {
        if (!self || files.isEmpty())
            return;
        self->Files = files;
        self->FileName = files.first();
        chosen();
    });
}

TSaveDialog::TSaveDialog(QObject* parent) : QObject(parent) {}

bool TSaveDialog::Execute(QWidget* parent) {
    const QString file = Ui().GetSaveFileName(parent, DialogRequest(Filter, DefaultExt, FileName));
    // An empty name is a cancel, leaving FileName as it was.
    if (file.isEmpty())
        return false;
    FileName = file;
    return true;
}
