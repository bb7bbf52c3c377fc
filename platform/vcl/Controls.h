#pragma once

// The controls the windows are built from, each a thin Qt widget with the names the windows and the
// form-state file use (Text, Value, ItemIndex, Position, Caption, Hint, ...). A control's Hint is stored text
// only: it is never shown as a tool tip, since the windows keep hidden state in it.

#include <QAbstractSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPlainTextEdit>
#include <QSlider>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <vector>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

// A plain one-line edit.
class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);
    QString Text() const { return text(); }
    void SetText(const QString& text) { setText(text); }
};

// A number edit with up/down arrows. Its text is what the user typed (digits and a sign only) or what was
// set; Value() reads the whole number in it. The arrows never leave the range, and a typed value outside the
// range is brought back to the nearer bound when the focus leaves.
class TSpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    // The whole number in the text, 0 when the text is no whole number.
    int Value() const;
    void SetValue(int value);

    int MinValue() const { return m_min; }
    int MaxValue() const { return m_max; }
    void SetRange(int minValue, int maxValue);

    // The text with a whole number outside the range brought to the nearer bound; other texts unchanged.
    void Clamp();

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

signals:
    void textChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override;
    void focusOutEvent(QFocusEvent* event) override;
    // The edit's menu with the two steps, popped up: it never holds the caller in a loop of its own.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int m_min = 0;
    int m_max = 128;
};

// A captioned box of radio items, laid out in columns. ItemIndex is -1 when no item is checked.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QString Caption() const { return title(); }
    void SetCaption(const QString& caption) { setTitle(caption); }

    void SetItems(const QStringList& items);
    QStringList Items() const;
    int Count() const;
    int ItemIndex() const;
    // An index outside -1..Count()-1 keeps the current item.
    void SetItemIndex(int index);
    int Columns() const { return m_columns; }
    void SetColumns(int columns);
    QRadioButton* Item(int index) const;

signals:
    void itemIndexChanged(int index);

private:
    void Relayout();

    QButtonGroup* m_group;
    QGridLayout* m_layout;
    std::vector<QRadioButton*> m_items;
    int m_columns = 1;
};

// A one-line edit with a button at its right end; the button emits ButtonClick.
class TRzButtonEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TRzButtonEdit(QWidget* parent = nullptr);
    QString Text() const { return text(); }
    void SetText(const QString& text) { setText(text); }
    QToolButton* Button() const { return m_button; }

signals:
    void ButtonClick();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_button;
};

// A flat tool button that never takes the focus.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    QString Hint() const { return m_hint; }
    void SetHint(const QString& hint) { m_hint = hint; }

private:
    QString m_hint;
};

// A horizontal track bar.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);
    int Position() const { return value(); }
    void SetPosition(int position) { setValue(position); }
    int Min() const { return minimum(); }
    void SetMin(int value) { setMinimum(value); }
    int Max() const { return maximum(); }
    void SetMax(int value) { setMaximum(value); }
    int Frequency() const { return tickInterval(); }
    void SetFrequency(int value) { setTickInterval(value); }
    int PageSize() const { return pageStep(); }
    void SetPageSize(int value) { setPageStep(value); }
};

// A pop-up menu; its items are QActions named by objectName.
class TPopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit TPopupMenu(QWidget* parent = nullptr);
    QAction* AddItem(const QString& name, const QString& caption, bool checkable = false);
    QAction* Item(const QString& name) const;
};

// A frame that shows its caption (centred unless told otherwise) and keeps a Hint.
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString& caption);
    QString Hint() const { return m_hint; }
    void SetHint(const QString& hint) { m_hint = hint; }
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    QString m_hint;
    Qt::Alignment m_alignment = Qt::AlignCenter;
};

class TRzPanel : public TPanel {
    Q_OBJECT
public:
    explicit TRzPanel(QWidget* parent = nullptr);
};

// A read-only multi-line log.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    void Clear() { clear(); }
    void AddLine(const QString& line) { appendPlainText(line); }
    QStringList Lines() const;
};

class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
};

// The open and save dialogs as the windows configure them: Filter in the "description|pattern|..." form,
// DefaultExt without a dot. Execute goes through Ui() and returns false when the user cancelled.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* parent = nullptr);
    bool Execute(QWidget* parent);
    // Asks without holding the caller: once the user has chosen, FileName and Files are set and chosen runs.
    // Nothing runs for a cancel, nor once this dialog object or the parent window is gone.
    void ExecuteThen(QWidget* parent, std::function<void()> chosen);

    QString Filter;
    QString DefaultExt;
    QString FileName;
    QStringList Files;
    bool MultiSelect = false;
};

class TSaveDialog : public QObject {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* parent = nullptr);
    bool Execute(QWidget* parent);

    QString Filter;
    QString DefaultExt;
    QString FileName;
};
