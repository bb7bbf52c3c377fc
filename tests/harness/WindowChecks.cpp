#include "tests/harness/WindowChecks.h"

#include "platform/vcl/Controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>

#include <cstdlib>

namespace testsupport {

namespace {

QString Describe(const QWidget* widget, const QString& text, const QSize& needs, const QSize& has) {
    return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
        .arg(widget->objectName(), text)
        .arg(needs.width())
        .arg(needs.height())
        .arg(has.width())
        .arg(has.height());
}

} // namespace

std::string ClippedTexts(QWidget* window) {
    // Layouts settle in posted events: the texts are measured as they are drawn.
    QApplication::processEvents();
    QStringList clipped;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || !widget->isVisibleTo(window))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty())
                continue;
            // A label that ignores its size hint is meant to cut a long text at the window's edge.
            if (label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
                continue;
            QSize needs = label->sizeHint();
            if (label->wordWrap())
                needs = QSize(label->width(), label->heightForWidth(label->width()));
            if (needs.width() > label->width() || needs.height() > label->height())
                clipped << Describe(label, label->text(), needs, label->size());
        } else if (auto* panel = qobject_cast<TPanel*>(widget)) {
            if (panel->Caption().isEmpty())
                continue;
            const QFontMetrics metrics(panel->font());
            // The panel draws its caption 4 pixels in from each side of its contents.
            const QSize needs(metrics.horizontalAdvance(panel->Caption()) + 8, metrics.height());
            const QSize has = panel->contentsRect().size();
            if (needs.width() > has.width() || needs.height() > has.height())
                clipped << Describe(panel, panel->Caption(), needs, has);
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (button->text().isEmpty())
                continue;
            // A radio button or a check box needs its indicator beside the text; any button a line's height.
            const bool indicator = qobject_cast<QRadioButton*>(button) || qobject_cast<QCheckBox*>(button);
            const QSize needs(indicator ? button->minimumSizeHint().width()
                                        : button->fontMetrics().horizontalAdvance(button->text()),
                              button->fontMetrics().height());
            if (needs.width() > button->width() || needs.height() > button->height())
                clipped << Describe(button, button->text(), needs, button->size());
        }
    }
    return clipped.join(u'\n').toStdString();
}

bool ShowsColour(QWidget* widget, const QColor& colour, int tolerance) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (std::abs(qRed(line[x]) - colour.red()) <= tolerance &&
                std::abs(qGreen(line[x]) - colour.green()) <= tolerance &&
                std::abs(qBlue(line[x]) - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

} // namespace testsupport
