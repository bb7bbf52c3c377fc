#pragma once

// A progress bar over a range of doubles. The inherited integer bar always runs from 0 to 100 and holds the
// whole percentage last computed; a label centred over the bar shows it as "42%" or, with a title,
// "主进度:42%". The bar and its text are touched only when that whole percentage changes, so a stream of
// progress updates that do not move it costs no redraw.

#include <QProgressBar>
#include <QString>

class QLabel;

class TQVProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(double MinValue READ MinValue WRITE StoreMinValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE StoreMaxValue)
    Q_PROPERTY(double PositionValue READ PositionValue WRITE UpdatePositionValue)
    Q_PROPERTY(QString Title READ Title WRITE UpdateTitle)

public:
    explicit TQVProgressBar(QWidget* parent = nullptr);
    ~TQVProgressBar() override;

    double MinValue() const { return m_minValue; }
    double MaxValue() const { return m_maxValue; }
    double PositionValue() const { return m_positionValue; }
    QString Title() const { return m_title; }

    // A new range is only stored; it shows at the next change of the position.
    void StoreMinValue(double value);
    void StoreMaxValue(double value);
    void UpdatePositionValue(double value);
    void UpdateTitle(const QString& title);

    // Puts the position back to 0 and the bar and its text at 0%, whatever the range.
    void ResetPosition();

    // The text shown over the bar.
    QString PercentText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The percentage text takes the bar's font itself: a font it only inherited would give way to the
    // application's under a style sheet.
    void changeEvent(QEvent* event) override;

private:
    void ShowPercent();

    double m_minValue = 0;
    double m_maxValue = 100;
    double m_positionValue = 0;
    QLabel* FPercentLabel = nullptr; // child of the bar
    QString m_title;
};
