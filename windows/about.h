#pragma once

// The about box: the product name and version, the disclaimer, the maker's contact details and rights
// notice. The web address, the mail contact and the messenger contact are links.

#include "windows/ToolWindow.h"

class QFrame;
class QLabel;
class QPushButton;
class TLabel;

class Tf_about : public TToolWindow {
    Q_OBJECT
public:
    explicit Tf_about(TForm* owner);
    ~Tf_about() override;

    TLabel* Label1;
    TLabel* Label2;
    QFrame* Shape1;
    QLabel* Image1;
    TLabel* Label3;
    QPushButton* BitBtn1;
    TLabel* Label4;
    TLabel* Label6;
    TLabel* Label8;
    TLabel* Label9;

    void FormShow(QObject* sender) override;
    void Label8Click(QObject* sender); // the web page; also a click on the picture
    void Label4Click(QObject* sender); // a new mail to the maker
    void Label9Click(QObject* sender); // a chat with the maker

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The about box while it is shown.
extern Tf_about* f_about;
