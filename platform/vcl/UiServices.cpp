#include "platform/vcl/UiServices.h"

#include "platform/vcl/Guard.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QUrl>

namespace {

// How much work is under way (TWorkUnderWay); main thread only.
int g_workUnderWay = 0;

// Message-box styles and answers as the windows pass and expect them.
constexpr int kButtonMask = 0x0F;
constexpr int kOkCancel = 0x01;
constexpr int kYesNoCancel = 0x03;
constexpr int kYesNo = 0x04;
constexpr int kIconMask = 0xF0;
constexpr int kIconError = 0x10;
constexpr int kIconQuestion = 0x20;
constexpr int kIconWarning = 0x30;
constexpr int kIconInformation = 0x40;

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

void ConfigureFileDialog(QFileDialog& dialog, const TFileDialogRequest& request) {
    // The entries keep their own descriptions; the masks in brackets are for matching only.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    if (!request.filter.isEmpty()) {
        const QStringList filters = request.filter.split(QStringLiteral(";;"));
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.first());
    }
    dialog.setDefaultSuffix(request.defaultExt);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
}

// The progress window of work under way stays on top of the program's windows; a box or dialog opened
// meanwhile must show above it, readable and clickable.
void KeepAboveWork(QWidget& window) {
    if (TWorkUnderWay::Active())
        window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

// The room a title bar takes besides its text: the window's icon and its buttons, with their margins.
constexpr int kTitleBarRoom = 150;

// A box as wide as its title needs: a box sized to a short text alone would show "提示" as "…" in its title
// bar.
void FitTitle(QMessageBox& box) {
    const int needs = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(needs, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(),
                      0, 1, grid->columnCount());
}

// Shows the box, modal as it was made (a message box always is), and leaves it with the user; it deletes
// itself once closed.
void LeaveOpen(QMessageBox* box) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

class RealUiServices final : public UiServices {
public:
    QStringList GetOpenFileNames(QWidget* parent, const TFileDialogRequest& request) override {
        QFileDialog dialog(parent);
        PrepareOpenDialog(dialog, request);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.selectedFiles();
    }

    void AskOpenFileNames(QWidget* parent, const TFileDialogRequest& request,
                          std::function<void(const QStringList&)> done) override {
        auto* dialog = new QFileDialog(parent);
        PrepareOpenDialog(*dialog, request);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        // The dialog is a child of parent: when parent goes first, so does the dialog, and done is never
        // called.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
            done(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
        });
        dialog->show();
    }

    QString GetSaveFileName(QWidget* parent, const TFileDialogRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The windows ask for the name of a new file; an output that names one of the inputs is refused by
        // the operation itself, before anything is written.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        ConfigureFileDialog(dialog, request);
        KeepAboveWork(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().first();
    }

    int MessageBox(QWidget* owner, const QString& text, const QString& caption, int flags) override {
        auto box = std::make_unique<QMessageBox>(owner);
        box->setWindowTitle(caption);
        box->setText(text);
        // In this order: a message box sets its window flags anew when its modality is set.
        if (owner)
            box->setWindowModality(Qt::WindowModal);
        box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        switch (flags & kIconMask) {
        case kIconError:
            box->setIcon(QMessageBox::Critical);
            break;
        case kIconQuestion:
            box->setIcon(QMessageBox::Question);
            break;
        case kIconWarning:
            box->setIcon(QMessageBox::Warning);
            break;
        case kIconInformation:
            box->setIcon(QMessageBox::Information);
            break;
        default:
            box->setIcon(QMessageBox::NoIcon);
            break;
        }
        switch (flags & kButtonMask) {
        case kOkCancel:
            box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case kYesNoCancel:
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case kYesNo:
            box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box->setStandardButtons(QMessageBox::Ok);
            break;
        }
        FitTitle(*box);
        KeepAboveWork(*box);
        // A box with nothing to choose has one answer, whenever the user gives it.
        if (TWorkUnderWay::Active() && box->standardButtons() == QMessageBox::Ok) {
            LeaveOpen(box.release());
            return kIdOk;
        }
        switch (box->exec()) {
        case QMessageBox::Ok:
            return kIdOk;
        case QMessageBox::Yes:
            return kIdYes;
        case QMessageBox::No:
            return kIdNo;
        case QMessageBox::Cancel:
            return kIdCancel;
        default:
            return (flags & kButtonMask) == kOkCancel || (flags & kButtonMask) == kYesNoCancel ? kIdCancel
                                                                                               : 0;
        }
    }

    void ErrorBox(QWidget* owner, const QString& message) override {
        auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Tunelay"),
                                                 ErrorBoxText(message), QMessageBox::Ok, owner);
        FitTitle(*box);
        KeepAboveWork(*box);
        if (TWorkUnderWay::Active()) {
            LeaveOpen(box.release());
            return;
        }
        box->exec();
    }

    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }

private:
    static void PrepareOpenDialog(QFileDialog& dialog, const TFileDialogRequest& request) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        ConfigureFileDialog(dialog, request);
        KeepAboveWork(dialog);
    }
};

std::unique_ptr<UiServices>& Installed() {
    static std::unique_ptr<UiServices> services = std::make_unique<RealUiServices>();
    return services;
}

} // namespace

UiServices& Ui() {
    return *Installed();
}

std::unique_ptr<UiServices> SetUiServices(std::unique_ptr<UiServices> services) {
    std::unique_ptr<UiServices> previous = std::move(Installed());
    Installed() = services ? std::move(services) : std::make_unique<RealUiServices>();
    return previous;
}

void UiServices::AskOpenFileNames(QWidget* parent, const TFileDialogRequest& request,
                                  std::function<void(const QStringList&)> done) {
    const QPointer<QWidget> alive(parent);
    const QStringList files = GetOpenFileNames(parent, request);
    if (!parent || alive)
        done(files);
}

TWorkUnderWay::TWorkUnderWay() {
    ++g_workUnderWay;
}

TWorkUnderWay::~TWorkUnderWay() {
    --g_workUnderWay;
}

bool TWorkUnderWay::Active() {
    return g_workUnderWay > 0;
}
