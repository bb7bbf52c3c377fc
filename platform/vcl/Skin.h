#pragma once

// The program's skin: while active, every form of the application is dressed in one calm style, the form that
// holds the skin and each form shown later alike. A form whose Tag is the DisableTag, and a registered
// control whose Tag is the DisableTag, keep the plain look.

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QWidget;
class TForm;

class TSkinData : public QObject {
    Q_OBJECT
public:
    // form: the form that holds the skin (its parent); may be null.
    explicit TSkinData(TForm* form);
    ~TSkinData() override;

    bool Active() const { return m_active; }
    void SetActive(bool active);

    int DisableTag = 99;

    // Dresses a form now (for controls added after it was shown); nothing when the skin is inactive.
    void Apply(TForm* form);

    // Whether the skin dresses the widget at present.
    static bool IsSkinned(const QWidget* widget);

    static QString StyleSheet();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Remove(TForm* form);

    QPointer<TForm> m_form;
    bool m_active = false;
    std::vector<QPointer<TForm>> m_dressed;
};
