// Draws the windows as a user sees them and saves each picture (the README's screenshots): the main window
// after a convert request, the progress window during a run, the cut tool showing a frame with both marks
// set, the join tool with three files and the about box. Runs on any Qt platform, offscreen included:
//
//     tunelay_screenshot <output folder> <video> <long video> <work folder>
//
// The videos are inputs the caller made; the long one runs long enough for the progress window to show.

#include "media/Dialogs.h"
#include "media/Operations.h"
#include "media/QVProgressBar.h"
#include "media/qvProgress.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/FFmpegLoader.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/UiServices.h"
#include "windows/Application.h"
#include "windows/CutMedia.h"
#include "windows/LinkMedia.h"
#include "windows/Unit1.h"
#include "windows/about.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>

namespace {

// The dialogs answer from a list instead of asking; message boxes are not shown.
class AnsweringUi : public UiServices {
public:
    std::deque<QStringList> openAnswers;

    QStringList GetOpenFileNames(QWidget*, const TFileDialogRequest&) override {
        if (openAnswers.empty())
            return {};
        QStringList answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    QString GetSaveFileName(QWidget*, const TFileDialogRequest&) override { return {}; }
    int MessageBox(QWidget*, const QString&, const QString&, int) override { return 1; }
    void ErrorBox(QWidget*, const QString& message) override {
        std::fprintf(stderr, "error box: %s\n", message.toUtf8().constData());
    }
    bool OpenUrl(const QString&) override { return true; }
};

bool Save(QWidget* window, const QDir& folder, const QString& name) {
    QApplication::processEvents();
    const QString path = folder.filePath(name);
    if (!window->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
    return true;
}

bool MainWindow(TForm1& form, const QDir& folder) {
    form.RzButtonEdit1->SetText(QStringLiteral("/home/user/视频/海边旅行.mp4"));
    form.RzButtonEdit2->SetText(QStringLiteral("/home/user/音乐/轻音乐.mp3"));
    form.SpinEdit2->SetText(QStringLiteral("40"));
    AddLog(QStringLiteral("开始处理,请稍等......"), form.Memo1, form.Panel1);
    AddLog(QStringLiteral("背景音乐添加完毕/home/user/视频/海边旅行_配乐.mp4"), form.Memo1, form.Panel1);
    AddLog(QStringLiteral("处理结束"), form.Memo1, form.Panel1);
    form.Panel1->SetCaption(form.Panel1->Hint());
    return Save(&form, folder, QStringLiteral("main-window.png"));
}

// Extracts the picture of the long video and takes the progress window once the run is well under way.
bool ProgressWindow(TForm1& form, const QString& video, const QDir& work, const QDir& folder) {
    bool saved = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<Tf_qvprogress*>(widget);
            if (window && !saved && window->isVisible() && window->pbm->value() >= 40 &&
                window->Label3->text() != QStringLiteral("已用时:0秒 ")) {
                saved = Save(window, folder, QStringLiteral("progress-window.png"));
            }
        }
    });
    watch.start();
    ConvertMediaFile(*form.FFEncoder1, video.toStdString(), work.filePath("picture.mp4").toStdString(), 0, 0,
                     kStreamVideoOnly, true);
    watch.stop();
    if (!saved)
        std::fprintf(stderr, "the run ended before the progress window could be taken\n");
    return saved;
}

bool CutTool(TForm1& form, const QString& video, const QDir& folder) {
    Tf_CutMedia cut(&form, *form.FFEncoder1);
    f_CutMedia = &cut;
    cut.show();
    cut.Timer1->stop(); // no saved state belongs in the picture
    // The name is typed into the field, as a user may.
    cut.RzButtonEdit1->SetText(video);
    const int max = cut.TrackBar1->Max();
    cut.TrackBar1->SetPosition(max / 4);
    cut.b_bClick(cut.b_b);
    cut.TrackBar1->SetPosition(max * 3 / 5);
    cut.b_eClick(cut.b_e);
    cut.RadioGroup1->SetItemIndex(2);
    const bool saved = Save(&cut, folder, QStringLiteral("cut-tool.png"));
    cut.hide();
    return saved;
}

bool JoinTool(TForm1& form, AnsweringUi& ui, const QDir& folder) {
    Tf_linkMedia join(&form, *form.FFEncoder1);
    join.show();
    join.Timer1->stop();
    ui.openAnswers.push_back({QStringLiteral("/home/user/视频/第一段.mp4"),
                              QStringLiteral("/home/user/视频/第二段.mp4"),
                              QStringLiteral("/home/user/视频/第三段.mp4")});
    join.SpeedButton1->click();
    join.ListBox1->item(1)->setSelected(true);
    join.ListBox1->setCurrentRow(1, QItemSelectionModel::NoUpdate);
    join.ListBox1Click(join.ListBox1);
    const bool saved = Save(&join, folder, QStringLiteral("join-tool.png"));
    join.hide();
    return saved;
}

bool AboutBox(TForm1& form, const QDir& folder) {
    Tf_about about(&form);
    f_about = &about;
    about.show();
    const bool saved = Save(&about, folder, QStringLiteral("about-box.png"));
    about.hide();
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <output folder> <video> <long video> <work folder>\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    PrepareApplication();
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QString video = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const QString longVideo = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
    const QDir work(QString::fromLocal8Bit(argv[4]));

    auto ui = std::make_unique<AnsweringUi>();
    AnsweringUi& answers = *ui;
    SetUiServices(std::move(ui));

    std::string error;
    if (!LoadFFmpegLibraries(TUNELAY_FFMPEG_LIBDIR, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    TForm1 form;
    Form1 = &form;
    form.show();
    // The start timer would restore saved values and deploy the libraries: neither belongs in the pictures.
    form.Timer1->stop();

    bool ok = MainWindow(form, folder);
    ok = ProgressWindow(form, longVideo, work, folder) && ok;
    ok = CutTool(form, video, folder) && ok;
    ok = JoinTool(form, answers, folder) && ok;
    ok = AboutBox(form, folder) && ok;
    Form1 = nullptr;
    return ok ? 0 : 1;
}
