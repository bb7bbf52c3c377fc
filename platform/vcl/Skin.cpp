#include "platform/vcl/Skin.h"

#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QEvent>
#include <QSet>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

// The dynamic property that marks a dressed widget; the style sheet selects on it, so a control left out
// keeps the plain look even though its form carries the sheet.
constexpr char kSkinProperty[] = "tunelaySkin";
// The form's own style sheet from before the skin, put back when the skin goes.
constexpr char kPlainSheetProperty[] = "tunelayPlainSheet";

void Mark(QWidget* widget, bool skinned) {
    if (widget->property(kSkinProperty).toBool() == skinned)
        return;
    widget->setProperty(kSkinProperty, skinned ? QVariant(true) : QVariant());
    // Property selectors are evaluated at polish time only.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

TSkinData::TSkinData(TForm* form) : QObject(form), m_form(form) {}

// The skin lives as long as its form; when the form is destroyed its controls are being deleted around this
// destructor, so nothing is undressed here: only the application-wide filter is taken away.
TSkinData::~TSkinData() {
    if (m_active)
        qApp->removeEventFilter(this);
}

void TSkinData::SetActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        qApp->installEventFilter(this);
        if (m_form)
            Apply(m_form);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<TForm*>(window); form && form != m_form)
                Apply(form);
        }
    } else {
        qApp->removeEventFilter(this);
        const std::vector<QPointer<TForm>> dressed = std::move(m_dressed);
        m_dressed.clear();
        for (const QPointer<TForm>& form : dressed) {
            if (form)
                Remove(form);
        }
    }
}

void TSkinData::Apply(TForm* form) {
    if (!m_active || !form || form->Tag == DisableTag)
        return;

    QSet<const QObject*> plain;
    for (const TComponentEntry& entry : form->Components()) {
        if (entry.object && entry.tag == DisableTag)
            plain.insert(entry.object.data());
    }

    const bool firstTime = std::none_of(m_dressed.begin(), m_dressed.end(),
                                        [form](const QPointer<TForm>& dressed) { return dressed == form; });
    if (firstTime) {
        m_dressed.emplace_back(form);
        form->setProperty(kPlainSheetProperty, form->styleSheet());
        form->setStyleSheet(form->styleSheet() + StyleSheet());
    }
    Mark(form, true);
    for (QWidget* child : form->findChildren<QWidget*>()) {
        // Owned forms are dressed (or not) by their own Tag.
        if (child->isWindow() && qobject_cast<TForm*>(child))
            continue;
        // A plain control keeps its inner parts (the edit of a spin edit, the button of a button edit) plain.
        bool skinned = true;
        for (const QWidget* w = child; w && w != form; w = w->parentWidget()) {
            if (plain.contains(w)) {
                skinned = false;
                break;
            }
        }
        Mark(child, skinned);
    }
}

void TSkinData::Remove(TForm* form) {
    form->setStyleSheet(form->property(kPlainSheetProperty).toString());
    form->setProperty(kPlainSheetProperty, QVariant());
    Mark(form, false);
    for (QWidget* child : form->findChildren<QWidget*>())
        Mark(child, false);
}

bool TSkinData::IsSkinned(const QWidget* widget) {
    return widget && widget->property(kSkinProperty).toBool();
}

bool TSkinData::eventFilter(QObject* watched, QEvent* event) {
    // Forms shown while the skin is active take it too, with the controls they hold at that moment.
    if (event->type() == QEvent::Show) {
        if (auto* form = qobject_cast<TForm*>(watched))
            Apply(form);
    }
    return QObject::eventFilter(watched, event);
}

QString TSkinData::StyleSheet() {
    return QStringLiteral(R"(
*[tunelaySkin="true"] { color: #1f2a36; }
TForm[tunelaySkin="true"], QDialog[tunelaySkin="true"] { background-color: #eef2f6; }
QFrame[tunelaySkin="true"] { background-color: #e4eaf0; }
QLineEdit[tunelaySkin="true"] {
    background-color: #ffffff; border: 1px solid #9aa8b6; border-radius: 2px; padding: 1px 2px;
    selection-background-color: #4a78a8; selection-color: #ffffff;
}
QLineEdit[tunelaySkin="true"]:focus { border-color: #4a78a8; }
QLineEdit[tunelaySkin="true"]:disabled {
    background-color: #e9edf1; color: #8a96a3;
}
QPlainTextEdit[tunelaySkin="true"], QListWidget[tunelaySkin="true"], QListView[tunelaySkin="true"] {
    background-color: #f7f9fb; border: 1px solid #b8c3ce;
}
QToolButton[tunelaySkin="true"], QPushButton[tunelaySkin="true"] {
    background-color: #dde5ed; border: 1px solid #a9b6c3; border-radius: 3px; padding: 2px 6px;
}
QToolButton[tunelaySkin="true"]:hover, QPushButton[tunelaySkin="true"]:hover { background-color: #cfdbe7; }
QToolButton[tunelaySkin="true"]:pressed, QPushButton[tunelaySkin="true"]:pressed { background-color: #b9cadb; }
QToolButton[tunelaySkin="true"]:disabled, QPushButton[tunelaySkin="true"]:disabled {
    background-color: #e9edf1; color: #9aa5b1; border-color: #c9d2db;
}
QLineEdit QToolButton[tunelaySkin="true"] { padding: 0px; border-radius: 2px; }
QGroupBox[tunelaySkin="true"] {
    border: 1px solid #b8c3ce; border-radius: 3px; margin-top: 8px; padding-top: 4px;
}
QGroupBox[tunelaySkin="true"]::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }
QMenuBar[tunelaySkin="true"] { background-color: #e4eaf0; }
QMenuBar[tunelaySkin="true"]::item:selected { background-color: #c7d5e3; }
QMenu[tunelaySkin="true"] { background-color: #f7f9fb; border: 1px solid #a9b6c3; }
QMenu[tunelaySkin="true"]::item:selected { background-color: #4a78a8; color: #ffffff; }
QMenu[tunelaySkin="true"]::item:disabled, QMenu[tunelaySkin="true"]::item:disabled:selected {
    background-color: transparent; color: #9aa5b1;
}
QStatusBar[tunelaySkin="true"] { background-color: #e4eaf0; }
QLabel[tunelaySkin="true"] { background-color: transparent; }
)");
}
