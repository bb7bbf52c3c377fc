#pragma once

// The form/component model the windows are built on. A TForm is a top-level window that keeps, like a VCL
// form, the list of the components it owns in design order: each with its name (the Qt objectName), its kind
// and its Tag. The form-state file and the edit trimming walk this list. A form created with another form as
// its owner appears in the owner's list (kind Form) for as long as it exists.

#include <QDialog>
#include <QPointer>

#include <vector>

enum class TComponentKind {
    Form,
    SpinEdit,    // TSpinEdit
    RadioGroup,  // TRadioGroup
    ButtonEdit,  // TRzButtonEdit (an edit with a button; counts as an edit)
    SpeedButton, // TSpeedButton
    TrackBar,    // TTrackBar
    PopupMenu,   // TPopupMenu (its items are the QActions of the menu, each with an objectName)
    Edit,        // TEdit
    Memo,        // TMemo
    Label,       // TLabel
    Panel,       // TPanel, TRzPanel
    ListBox,
    Button,
    Image,
    Timer,
    OpenDialog,
    SaveDialog,
    MainMenu,
    MenuItem,
    Shape,
    Other,
};

struct TComponentEntry {
    QPointer<QObject> object;
    TComponentKind kind = TComponentKind::Other;
    int tag = 0;
};

class TForm : public QDialog {
    Q_OBJECT
public:
    // owner: the form that owns this one (may be null); name: the form's Name (objectName), e.g. "Form1".
    TForm(TForm* owner, const QString& name);
    ~TForm() override;

    // Adds a component to the owned list, in design order; its objectName must be set.
    void RegisterComponent(QObject* component, TComponentKind kind, int tag = 0);
    // The owned components in design order. An owned form's entry carries the Tag it had when it was created;
    // its current Tag is the form's own.
    const std::vector<TComponentEntry>& Components() const;
    TForm* OwnerForm() const;

    int Tag = 0;

protected:
    // Escape does not close a form: only its own buttons, menu and close box do.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddOwned(TForm* form);
    void RemoveOwned(TForm* form);

    QPointer<TForm> m_owner;
    std::vector<TComponentEntry> m_components;
};
