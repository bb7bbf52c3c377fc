#include "platform/vcl/UiServices.h"

#include "platform/vcl/Guard.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

namespace {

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

class RealUiServices final : public UiServices {
public:
    QStringList GetOpenFileNames(QWidget* parent, const TFileDialogRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        ConfigureFileDialog(dialog, request);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return dialog.selectedFiles();
    }

    QString GetSaveFileName(QWidget* parent, const TFileDialogRequest& request) override {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The windows ask for the name of a new file; an output that names one of the inputs is refused by
        // the operation itself, before anything is written.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        ConfigureFileDialog(dialog, request);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().first();
    }

    int MessageBox(QWidget* owner, const QString& text, const QString& caption, int flags) override {
        QMessageBox box(owner);
        box.setWindowTitle(caption);
        box.setText(text);
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (owner)
            box.setWindowModality(Qt::WindowModal);
        switch (flags & kIconMask) {
        case kIconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case kIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case kIconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case kIconInformation:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
        }
        switch (flags & kButtonMask) {
        case kOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case kYesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case kYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
        }
        switch (box.exec()) {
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
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Tunelay"), ErrorBoxText(message),
                        QMessageBox::Ok, owner);
        box.exec();
    }

    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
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
