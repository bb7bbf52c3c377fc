#include "platform/vcl/Forms.h"

#include <QKeyEvent>

#include <algorithm>

TForm::TForm(TForm* owner, const QString& name) : QDialog(owner), m_owner(owner) {
    setObjectName(name);
    if (owner)
        owner->AddOwned(this);
}

TForm::~TForm() {
    // QWidget deletes the children before QObject drops the connections; the list must not be touched then.
    // Owned forms are among those children: by the time they go, this is no longer a TForm, so they are
    // told now that their owner is gone.
    for (const TComponentEntry& entry : m_components) {
        if (!entry.object)
            continue;
        disconnect(entry.object.data(), &QObject::destroyed, this, nullptr);
        if (entry.kind == TComponentKind::Form) {
            if (auto* owned = qobject_cast<TForm*>(entry.object.data()))
                owned->m_owner = nullptr;
        }
    }
    m_components.clear();
    if (m_owner)
        m_owner->RemoveOwned(this);
}

void TForm::RegisterComponent(QObject* component, TComponentKind kind, int tag) {
    if (!component)
        return;
    m_components.push_back(TComponentEntry{component, kind, tag});
    // A component deleted before the form leaves the list with it.
    connect(component, &QObject::destroyed, this, [this](QObject* gone) {
        std::erase_if(m_components, [gone](const TComponentEntry& entry) {
            return entry.object.isNull() || entry.object.data() == gone;
        });
    });
}

const std::vector<TComponentEntry>& TForm::Components() const {
    return m_components;
}

TForm* TForm::OwnerForm() const {
    return m_owner.data();
}

void TForm::AddOwned(TForm* form) {
    RegisterComponent(form, TComponentKind::Form, form->Tag);
}

void TForm::RemoveOwned(TForm* form) {
    std::erase_if(m_components, [form](const TComponentEntry& entry) {
        return entry.object.isNull() || entry.object.data() == form;
    });
}

void TForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
