#pragma once

// Small helpers the windows share: the filters of the file dialogs, the trimming of a window's edit fields,
// the information box and the time-stamped log line. They keep no state and work on the controls they are
// given; main thread only (they process pending events, so handlers of any window may run inside them).

#include <QString>

class QObject;
class QWidget;
class TForm;
class TOpenDialog;
class TSaveDialog;

// The message-box style bit that keeps a box above every other window.
constexpr int kMbTopmost = 0x00040000;

// The dialog filter text for a list of masks joined by ",": an entry "所有支持类型(<all masks>)" with every
// mask, then one entry per mask. The default extension is the first mask's text after its first ".", or the
// whole first mask when it has none. An empty list gives two empty texts.
void BuildFileFilter(const QString& masks, QString& filter, QString& defaultExt);

// Set the dialog's Filter and DefaultExt from the masks; a given default extension wins over the built one.
void SetOpenDialogFilter(TOpenDialog& dialog, const QString& masks, const QString& defaultExt = QString());
void SetSaveDialogFilter(TSaveDialog& dialog, const QString& masks, const QString& defaultExt = QString());

// Trims characters 0..32 from both ends of the texts of the form's own edit fields (edits, spin edits, button
// edits) that are not hidden; other components stay as they are. Then processes pending events.
void TrimFormEdits(TForm* form);

// The application's active window, or nullptr when none is active.
QWidget* ActiveFormHandle();

// A topmost message box with one OK button by default; owner nullptr takes the active window, an empty
// caption "提示". Returns the button pressed (1 = OK, 0 when the box failed).
int ShowInfoBox(const QString& text, QWidget* owner = nullptr, const QString& caption = QString(),
                int flags = 0);

// Appends "<stamp> <text>" (the stamp: the local time now, "yyyy-MM-dd hh:nn:ss") to the memo (a TMemo or
// other QPlainTextEdit) or, for an empty text, clears it; then shows "<stamp> <text>" on the status control
// (TPanel, QLabel or QStatusBar). Either may be nullptr or of another kind, which is left alone. Then
// processes pending events, so the text shows at once.
void AddLog(const QString& text, QObject* memo, QObject* status);
