/*
 * Builds the filter text for file dialogs from a list of masks, trims the edit fields of a form,
 * shows topmost information boxes and writes time-stamped log lines. BuildFileFilter feeds both
 * dialog setters through one shared template. TrimFormEdits walks a copy of the form's component
 * list and picks the trimming by each component's kind. TrimFormEdits and AddLog end by processing
 * pending events, so handlers of any window may run inside them. Nothing is kept between calls.
 */
#include "media/Dialogs.h"

#include "media/Startup.h"

#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/UiServices.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>

void BuildFileFilter(const QString& masks, QString& filter, QString& defaultExt) {
    filter.clear();
    defaultExt.clear();
    QString list = masks;
    // Commas and semicolons both separate masks, so "*.mp3,*.wav" splits into two parts; empty
    // parts such as the one in "*.mp3;;" are dropped.
    list.replace(u',', u';');
    const QStringList parts = list.split(u';', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;

    QString entries;
    for (const QString& mask : parts) {
        if (!entries.isEmpty())
            entries += u'|';
        entries += mask + u'|' + mask;
    }
    // Entries are "description|mask" pairs joined by "|": for "*.mp3,*.wav" the result is
    // "所有支持类型(*.mp3;*.wav)|*.mp3;*.wav|*.mp3|*.mp3|*.wav|*.wav".
    filter = QStringLiteral("所有支持类型(") + list + QStringLiteral(")|") + list + u'|' + entries;

    defaultExt = parts.first();
    // The text after the first dot of the first mask, so "*.mp3" gives "mp3"; a mask without a dot
    // stays whole.
    const qsizetype dot = defaultExt.indexOf(u'.');
    if (dot >= 0)
        defaultExt = defaultExt.mid(dot + 1);
}

namespace {

template <typename Dialog>
void SetDialogFilter(Dialog& dialog, const QString& masks, const QString& defaultExt) {
    QString filter;
    QString builtExt;
    BuildFileFilter(masks, filter, builtExt);
    // Each property is written only when its value differs from the current one.
    if (dialog.Filter != filter)
        dialog.Filter = filter;
    if (dialog.DefaultExt != builtExt)
        dialog.DefaultExt = builtExt;
    // A non-empty caller extension overrides the one taken from the masks.
    if (!defaultExt.isEmpty() && dialog.DefaultExt != defaultExt)
        dialog.DefaultExt = defaultExt;
}

// The control's own Visible flag: false only when it was hidden itself, whether or not its window is shown.
bool OwnVisible(const QWidget* widget) {
    // The explicit show/hide attribute is set only once the widget itself was shown or hidden, so
    // a field inside a window that is not yet shown still counts as visible.
    return !(widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden());
}

QString TrimControlChars(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Code points 0..32 (control characters and space) go from both ends; a text made only of them
    // becomes empty.
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

template <typename Edit> void TrimEdit(Edit* edit) {
    if (!edit || !OwnVisible(edit))
        return;
    const QString text = edit->Text();
    const QString trimmed = TrimControlChars(text);
    // The text is set only when trimming changed it, so change handlers run only for fields that
    // were actually trimmed.
    if (trimmed != text)
        edit->SetText(trimmed);
}

} // namespace

void SetOpenDialogFilter(TOpenDialog& dialog, const QString& masks, const QString& defaultExt) {
    SetDialogFilter(dialog, masks, defaultExt);
}

void SetSaveDialogFilter(TSaveDialog& dialog, const QString& masks, const QString& defaultExt) {
    SetDialogFilter(dialog, masks, defaultExt);
}

void TrimFormEdits(TForm* form) {
    if (form) {
        // A copy: setting a text runs change handlers, which may add or remove components.
        const std::vector<TComponentEntry> components = form->Components();
        for (const TComponentEntry& entry : components) {
            QObject* object = entry.object.data();
            if (!object)
                continue;
            switch (entry.kind) {
            case TComponentKind::SpinEdit:
                TrimEdit(qobject_cast<TSpinEdit*>(object));
                break;
            case TComponentKind::ButtonEdit:
                TrimEdit(qobject_cast<TRzButtonEdit*>(object));
                break;
            case TComponentKind::Edit:
                // Plain edits have no wrapper class, so QLineEdit's own text and setText are used,
                // with the same visibility rule.
                if (auto* edit = qobject_cast<QLineEdit*>(object); edit && OwnVisible(edit)) {
                    const QString trimmed = TrimControlChars(edit->text());
                    if (trimmed != edit->text())
                        edit->setText(trimmed);
                }
                break;
            default:
                break;
            }
        }
    }
    // Pending events are processed even when the form is null.
    QCoreApplication::processEvents();
}

QWidget* ActiveFormHandle() {
    return QApplication::activeWindow();
}

int ShowInfoBox(const QString& text, QWidget* owner, const QString& caption, int flags) {
    if (!owner)
        owner = ActiveFormHandle();
    // The default caption and the topmost bit are added to whatever flags the caller passes.
    return Ui().MessageBox(owner, text, caption.isEmpty() ? QStringLiteral("提示") : caption,
                           flags | kMbTopmost);
}

namespace {

// The stamp of a log line: the local time now, as the engine writes it whatever the user's locale.
QString LogStamp() {
    return QString::fromStdString(FormatLogStamp(QDateTime::currentDateTime()));
}

} // namespace

void AddLog(const QString& text, QObject* memo, QObject* status) {
    if (auto* lines = qobject_cast<QPlainTextEdit*>(memo)) {
        // An empty text clears the memo instead of adding a line that holds only a stamp; the
        // status control still gets "<stamp> " below.
        if (text.isEmpty())
            lines->clear();
        else
            lines->appendPlainText(LogStamp() + u' ' + text);
    }
    if (status) {
        const QString line = LogStamp() + u' ' + text;
        if (auto* panel = qobject_cast<TPanel*>(status))
            panel->SetCaption(line);
        else if (auto* label = qobject_cast<QLabel*>(status))
            label->setText(line);
        else if (auto* bar = qobject_cast<QStatusBar*>(status))
            bar->showMessage(line);
    }
    QCoreApplication::processEvents();
}
