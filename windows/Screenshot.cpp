// Draws the main window as a user sees it after a convert request and saves the picture (the README's
// screenshot). Runs on any Qt platform, offscreen included: tunelay_screenshot <output.png>

#include "media/Dialogs.h"
#include "platform/vcl/Controls.h"
#include "windows/Unit1.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    TForm1 form;
    form.show();
    // The start timer would restore saved values and load the libraries: neither belongs in the picture.
    form.Timer1->stop();

    form.RzButtonEdit1->SetText(QStringLiteral("/home/user/视频/海边旅行.mp4"));
    form.RzButtonEdit2->SetText(QStringLiteral("/home/user/音乐/轻音乐.mp3"));
    form.SpinEdit2->SetText(QStringLiteral("40"));
    AddLog(QStringLiteral("开始处理,请稍等......"), form.Memo1, form.Panel1);
    AddLog(QStringLiteral("背景音乐添加完毕/home/user/视频/海边旅行_配乐.mp4"), form.Memo1, form.Panel1);
    AddLog(QStringLiteral("处理结束"), form.Memo1, form.Panel1);
    form.Panel1->SetCaption(form.Panel1->Hint());
    QApplication::processEvents();

    if (!form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
