#pragma once

// The cut tool: the user picks one media file, moves through it with a slider that previews the video frame
// at each position, sets a start and an end mark, chooses which streams the output keeps and writes the
// stretch between the marks into a new file. Probing, preview and cutting all go through the encoder the
// window is given and the decoder embedded in it.

#include "media/Probe.h"
#include "windows/ToolWindow.h"

#include <QImage>

#include <cstdint>
#include <exception>

class QLabel;
class QTimer;
class TFFEncoder;
class TLabel;
class TOpenDialog;
class TPanel;
class TPopupMenu;
class TRadioGroup;
class TRzButtonEdit;
class TSaveDialog;
class TSpeedButton;
class TTrackBar;

// A rectangle as left, top, right and bottom edges (right and bottom lie just outside it).
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

class Tf_CutMedia : public TToolWindow {
    Q_OBJECT
public:
    // owner: the form that owns the window (the main window); encoder: the encoder that probes, previews and
    // cuts, which must outlive the window.
    Tf_CutMedia(TForm* owner, TFFEncoder& encoder);
    ~Tf_CutMedia() override;

    TPanel* Panel1;
    TLabel* Label1;
    TRzButtonEdit* RzButtonEdit1;
    TPanel* Panel3;
    QLabel* Image1;
    TPanel* Panel2;
    TLabel* Label2;
    TTrackBar* TrackBar1;
    TLabel* Label4;
    TSpeedButton* b_b;
    TLabel* Label6;
    TSpeedButton* b_e;
    TLabel* Label5;
    TPanel* Panel4;
    TRadioGroup* RadioGroup1;
    TSpeedButton* b_do;
    TPopupMenu* PopupMenu1;
    QAction* z1;
    TPopupMenu* PopupMenu2;
    QAction* N1;
    TOpenDialog* OpenDialog1;
    TSaveDialog* SaveDialog1;
    QTimer* Timer1;

    // Handlers. Each may throw; the connections to the controls show a failure in the standard error box.
    void FormCreate(QObject* sender);
    void RzButtonEdit1ButtonClick(QObject* sender);
    void Timer1Timer(QObject* sender);
    void FormShow(QObject* sender) override;
    void FormClose(QObject* sender) override;
    void RzButtonEdit1Change(QObject* sender);
    void TrackBar1Change(QObject* sender);
    void b_bClick(QObject* sender);
    void b_eClick(QObject* sender);
    void b_doClick(QObject* sender);
    void z1Click(QObject* sender);
    void N1Click(QObject* sender);
    // False cancels the menu: the mark menus do not open while no file is loaded.
    bool PopupMenu1Popup(QObject* sender);
    bool PopupMenu2Popup(QObject* sender);

    // The name of the file loaded last, kept with the file field (empty until a file is loaded).
    QString LoadedFileHint() const;

    // The time of the slider's position in microseconds: Position / Max of the file's duration, rounded to
    // the nearest microsecond with halves to even; 0 when Max is below 1.
    static int64_t SliderTime(int position, int max, int64_t duration);

    // True while a move of the slider waits for its picture: the slider's own changes are shown together,
    // once the events that came in meanwhile have been handled.
    bool PreviewPending() const { return m_pending.waiting; }

    const TMultiMediaInfo& Info() const { return FInfo; }
    int64_t CurrentTime() const { return FCurrentTime; }
    int64_t StartTime() const { return FStartTime; }
    int64_t EndTime() const { return FEndTime; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The file button: RzButtonEdit1ButtonClick, once any restore of the saved state is over.
    void PickFile();
    void LoadMedia();
    void ShowFrame();
    // Adds the slider's move to position to the moves that wait for their picture.
    void RecordMove(int position);
    // Brings the decoder to the frame of the moves recorded and shows it, one picture for all of them.
    void ShowPendingPreview();
    void DropPendingPreview();
    // Brings the decoder to the first frame at or after target; true when that frame is to be shown.
    bool SeekTo(int64_t target);
    void SetLoadedFileHint(const QString& fileName);
    void SetFileText(const QString& fileName);
    void OnFileTextChanged();
    void ReopenDecoder();
    void ShowMarkMenu(TPopupMenu* menu, bool (Tf_CutMedia::*popup)(QObject*), const QPoint& pos);

    TFFEncoder& m_encoder;

    TMultiMediaInfo FInfo;
    bool FInUpdate = false;
    int64_t FCurrentTime = 0;
    int64_t FStartTime = 0;
    int64_t FEndTime = 0;
    int32_t FLastPosition = 0;
    QImage FViewBitmap;
    QImage FFrameBitmap;

    // While set, a failure of the file field's change handler is kept here for the code that changed the
    // text, instead of being shown at once: it then fails as a whole, with one error box.
    bool m_keepChangeFailure = false;
    // Set while a load brings the preview up to the new file.
    bool m_loading = false;

    // The slider's moves not shown yet: a seek to a time, then frame steps (forward when positive).
    struct PendingPreview {
        bool waiting = false;
        bool seek = false;
        int64_t target = 0;
        int steps = 0;
    };
    PendingPreview m_pending;
    // Shows the pending moves once the events queued behind the first of them have been handled.
    QTimer* m_previewTimer;
    // Set while Timer1Timer restores the saved state, and when the file button was pressed meanwhile.
    bool m_restoring = false;
    bool m_pickAfterRestore = false;
    std::exception_ptr m_changeFailure;
};

// The window while it is shown; the preview drawing reaches it through this.
extern Tf_CutMedia* f_CutMedia;

// Scales frame into the preview of f_CutMedia: view becomes the fitted size, frame is drawn into it
// stretched, and the window's image shows it centred. Nothing is drawn for a frame without area, a preview
// area without width or height, or when no cut window is shown.
void DrawPreview(QImage& view, const QImage& frame);

// source fitted into target, keeping its aspect ratio and centred: the relatively wider side fills target,
// the margins on the other side are rounded to the nearest pixel with halves to even. When either has no
// area the result is an empty rectangle at target's top-left corner.
TRect FitRect(const TRect& source, const TRect& target);
