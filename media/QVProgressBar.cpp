#include "media/QVProgressBar.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

TQVProgressBar::TQVProgressBar(QWidget* parent) : QProgressBar(parent) {
    setMaximum(100);
    setMinimum(0);
    setValue(0);
    // The label carries the text; the style's own text would be a second one, placed by the style.
    setTextVisible(false);

    FPercentLabel = new QLabel(QStringLiteral("0%"), this);
    FPercentLabel->setAlignment(Qt::AlignCenter);
    FPercentLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    FPercentLabel->setAutoFillBackground(false); // the bar shows through behind the text
    FPercentLabel->setGeometry(rect());
    FPercentLabel->setFont(font());
}

TQVProgressBar::~TQVProgressBar() = default;

void TQVProgressBar::StoreMinValue(double value) {
    if (value != m_minValue)
        m_minValue = value;
}

void TQVProgressBar::StoreMaxValue(double value) {
    if (value != m_maxValue)
        m_maxValue = value;
}

void TQVProgressBar::UpdatePositionValue(double value) {
    if (value == m_positionValue)
        return;
    m_positionValue = value;
    const double range = m_maxValue - m_minValue;
    if (range == 0)
        return;
    // nearbyint rounds a half to the even neighbour (0.5 -> 0, 2.5 -> 2) under the default rounding mode.
    const double percent = std::nearbyint((value - m_minValue) * 100 / range);
    if (std::isnan(percent))
        return;
    // The inner bar holds 0..100; clamping here also keeps huge values from overflowing the conversion.
    const int shown = static_cast<int>(std::clamp(percent, 0.0, 100.0));
    if (shown == this->value())
        return;
    setValue(shown);
    ShowPercent();
}

void TQVProgressBar::UpdateTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    ShowPercent();
}

void TQVProgressBar::ResetPosition() {
    m_positionValue = 0;
    setValue(0);
    ShowPercent();
}

QString TQVProgressBar::PercentText() const {
    return FPercentLabel->text();
}

void TQVProgressBar::resizeEvent(QResizeEvent* event) {
    QProgressBar::resizeEvent(event);
    FPercentLabel->setGeometry(rect());
}

void TQVProgressBar::changeEvent(QEvent* event) {
    QProgressBar::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        FPercentLabel->setFont(font());
}

void TQVProgressBar::ShowPercent() {
    const QString percent = QString::number(value()) + QLatin1Char('%');
    FPercentLabel->setText(m_title.isEmpty() ? percent : m_title + QLatin1Char(':') + percent);
}
