#pragma once

// The join tool: the user collects media files in a list, puts them in the wanted order, picks which
// streams the output keeps and joins them into one output file with the encoder the window is given.

#include "windows/ToolWindow.h"

class QListWidget;
class QTimer;
class TFFEncoder;
class TOpenDialog;
class TPanel;
class TRadioGroup;
class TSaveDialog;
class TSpeedButton;

class Tf_linkMedia : public TToolWindow {
    Q_OBJECT
public:
    // owner: the form that owns the window (the main window); encoder: the encoder that joins, which must
    // outlive the window.
    Tf_linkMedia(TForm* owner, TFFEncoder& encoder);
    ~Tf_linkMedia() override;

    TPanel* Panel1;
    TSpeedButton* SpeedButton1;
    TSpeedButton* SpeedButton2;
    TSpeedButton* SpeedButton3;
    TSpeedButton* SpeedButton4;
    TSpeedButton* SpeedButton5;
    QListWidget* ListBox1;
    TSpeedButton* SpeedButton6;
    TPanel* Panel2;
    TOpenDialog* OpenDialog1;
    TSaveDialog* SaveDialog1;
    TRadioGroup* RadioGroup1;
    QTimer* Timer1;

    // Handlers. Each may throw; the connections to the controls show a failure in the standard error box.
    void SpeedButton5Click(QObject* sender); // close
    void FormCreate(QObject* sender);
    void SpeedButton1Click(QObject* sender); // add files
    void SpeedButton2Click(QObject* sender); // remove the current file
    void SpeedButton3Click(QObject* sender); // move the selected files up
    void SpeedButton4Click(QObject* sender); // move the selected files down
    void SpeedButton6Click(QObject* sender); // join
    void FormShow(QObject* sender) override;
    void Timer1Timer(QObject* sender);
    void FormClose(QObject* sender) override;
    void ListBox1Click(QObject* sender);

    // The files of the list, in join order.
    QStringList Files() const;

private:
    // The status line: the number of files and the current one.
    void UpdateStatus();
    void MoveItem(int from, int to);

    TFFEncoder& m_encoder;
    // Set while the window itself changes the list, so that only the user's moves count as clicks.
    bool m_changingList = false;
};

// The join tool's window from its first opening until the main window closes.
extern Tf_linkMedia* f_linkMedia;
