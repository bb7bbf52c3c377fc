#include "media/FormState.h"

#include "media/Files.h"
#include "platform/core/Exception.h"
#include "platform/ini/FastIniFile.h"
#include "platform/os/ExePath.h"
#include "platform/os/Folders.h"
#include "platform/os/PrivateFolder.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

#include <QAction>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

// The form-state file as the routines use it. A state file must never keep a window from opening or
// closing, so every failure of the file (it cannot be read, it cannot be written) is absorbed here: a read
// gives the default, a write is dropped, a flush keeps the file as it was.
class StateFile {
public:
    explicit StateFile(const std::string& path) : m_ini(path) {}
    ~StateFile() { Flush(); }
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    QString ReadString(const std::string& section, const QString& key, const QString& defaultValue) {
        try {
            return QString::fromStdString(
                m_ini.ReadString(section, key.toStdString(), defaultValue.toStdString()));
        } catch (const Exception&) {
            return defaultValue;
        }
    }

    // The raw stored text, or nothing when the key is missing or the file cannot be read.
    std::optional<std::string> ReadRaw(const std::string& section, const QString& key) {
        try {
            if (m_ini.ValueExists(section, key.toStdString()))
                return m_ini.ReadString(section, key.toStdString(), {});
        } catch (const Exception&) {
        }
        return std::nullopt;
    }

    int ReadInteger(const std::string& section, const QString& key, int defaultValue) {
        try {
            return m_ini.ReadInteger(section, key.toStdString(), defaultValue);
        } catch (const Exception&) {
            return defaultValue;
        }
    }

    bool ReadBool(const std::string& section, const QString& key, bool defaultValue) {
        try {
            return m_ini.ReadBool(section, key.toStdString(), defaultValue);
        } catch (const Exception&) {
            return defaultValue;
        }
    }

    void WriteString(const std::string& section, const QString& key, const QString& value) {
        try {
            m_ini.WriteString(section, key.toStdString(), value.toStdString());
        } catch (const Exception&) {
        }
    }

    void WriteInteger(const std::string& section, const QString& key, int value) {
        try {
            m_ini.WriteInteger(section, key.toStdString(), value);
        } catch (const Exception&) {
        }
    }

    void WriteBool(const std::string& section, const QString& key, bool value) {
        try {
            m_ini.WriteBool(section, key.toStdString(), value);
        } catch (const Exception&) {
        }
    }

    void Flush() {
        try {
            m_ini.UpdateFile();
        } catch (const Exception&) {
        }
    }

private:
    TFastIniFile m_ini;
};

// The whole number in a text (blanks around it allowed), saturated at the ends of the int range; nothing
// when the text is no whole number.
std::optional<int> WholeNumber(const std::string& text) {
    size_t i = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (i == std::string::npos)
        return std::nullopt;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-')
        negative = text[i++] == '-';
    if (i > end)
        return std::nullopt;
    long long value = 0;
    for (; i <= end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL + INT_MAX);
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A window's bounds are those of its client area, position and size both. The frame around it belongs to
// the window manager, which tells its size only some time after the window is shown and forgets it once
// the window is hidden (a window saves its state as it closes): bounds that counted the frame would come
// back larger or smaller than they went, by the frame, at every reopening.
QRect WindowBounds(const QWidget* window) {
    return window->geometry();
}

void SetWindowBounds(QWidget* window, const QRect& bounds) {
    window->setGeometry(bounds);
}

QSize PrimaryWorkArea() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry().size();
    return QSize(INT_MAX / 2, INT_MAX / 2); // no screen: nothing to clamp to but the minimum size
}

std::string SectionOf(const TForm* form) {
    return form->objectName().toStdString();
}

QString ItemKey(const QMenu* menu, const QAction* item) {
    return menu->objectName() + "_" + item->objectName();
}

void RestoreComponent(StateFile& ini, const std::string& section, QObject* component) {
    const QString key = component->objectName();
    if (auto* spin = dynamic_cast<TSpinEdit*>(component)) {
        // A stored number comes back within the edit's range; a stored text that is no number (an edit the
        // user emptied) comes back as it was stored, and its value counts as 0.
        if (std::optional<std::string> stored = ini.ReadRaw(section, key)) {
            if (std::optional<int> value = WholeNumber(*stored))
                spin->SetText(QString::number(std::clamp(*value, spin->MinValue(), spin->MaxValue())));
            else
                spin->SetText(QString::fromStdString(*stored));
        }
    } else if (auto* radio = dynamic_cast<TRadioGroup*>(component)) {
        radio->SetItemIndex(ini.ReadInteger(section, key, radio->ItemIndex())); // out of range: kept
    } else if (auto* edit = dynamic_cast<TRzButtonEdit*>(component)) {
        edit->SetText(ini.ReadString(section, key, edit->Text()));
    } else if (auto* speed = dynamic_cast<TSpeedButton*>(component)) {
        speed->SetHint(ini.ReadString(section, key, speed->Hint()));
    } else if (auto* track = dynamic_cast<TTrackBar*>(component)) {
        track->SetPosition(ini.ReadInteger(section, key, track->Position()));
    } else if (auto* popup = dynamic_cast<TPopupMenu*>(component)) {
        for (QAction* item : popup->actions())
            if (!item->objectName().isEmpty())
                item->setChecked(ini.ReadBool(section, ItemKey(popup, item), item->isChecked()));
    }
}

void SaveComponent(StateFile& ini, const std::string& section, QObject* component) {
    const QString key = component->objectName();
    if (auto* spin = dynamic_cast<TSpinEdit*>(component)) {
        ini.WriteString(section, key, spin->Text());
    } else if (auto* radio = dynamic_cast<TRadioGroup*>(component)) {
        ini.WriteInteger(section, key, radio->ItemIndex());
    } else if (auto* edit = dynamic_cast<TRzButtonEdit*>(component)) {
        ini.WriteString(section, key, edit->Text());
    } else if (auto* speed = dynamic_cast<TSpeedButton*>(component)) {
        ini.WriteString(section, key, speed->Hint());
    } else if (auto* track = dynamic_cast<TTrackBar*>(component)) {
        ini.WriteInteger(section, key, track->Position());
    } else if (auto* popup = dynamic_cast<TPopupMenu*>(component)) {
        for (const QAction* item : popup->actions())
            if (!item->objectName().isEmpty()) // separators have no name
                ini.WriteBool(section, ItemKey(popup, item), item->isChecked());
    }
}

std::string StatePath(const std::string& path) {
    return path.empty() ? DefaultFormStatePath() : path;
}

} // namespace

std::string DefaultFormStatePath() {
    return os::StateFolder() + os::ExeTitle() + ".ini";
}

QRect ClampFormBounds(const QRect& bounds, const QSize& workArea) {
    int left = bounds.x(), top = bounds.y(), width = bounds.width(), height = bounds.height();
    if (width > workArea.width())
        width = workArea.width();
    if (width < 100)
        width = 100;
    if (height > workArea.height())
        height = workArea.height();
    if (height < 80)
        height = 80;
    if (left < 0)
        left = 0;
    if (left >= workArea.width())
        left = workArea.width() - width;
    if (top < 0)
        top = 0;
    if (top >= workArea.height())
        top = workArea.height() - height;
    return QRect(left, top, width, height);
}

void LoadFormState(TForm* form, const std::string& path, bool restoreBounds, bool fillWorkArea, int skipTag) {
    LoadFormState(form, path, restoreBounds, fillWorkArea, skipTag, PrimaryWorkArea());
}

void LoadFormState(TForm* form, const std::string& path, bool restoreBounds, bool fillWorkArea, int skipTag,
                   const QSize& workArea) {
    if (!form)
        return;
    const std::string file = StatePath(path);
    const std::string section = SectionOf(form);
    StateFile ini(file);
    QPointer<TForm> alive(form);

    if (restoreBounds) {
        const QRect current = WindowBounds(form);
        const QRect stored(ini.ReadInteger(section, "left", current.x()),
                           ini.ReadInteger(section, "top", current.y()),
                           ini.ReadInteger(section, "width", current.width()),
                           ini.ReadInteger(section, "height", current.height()));
        SetWindowBounds(form, ClampFormBounds(stored, workArea));
    } else if (fillWorkArea) {
        SetWindowBounds(form, QRect(QPoint(0, 0), workArea));
    }

    ProcessMessages();
    if (!alive)
        return;
    // A copy: events processed inside a nested restore may add or remove owned components.
    const std::vector<TComponentEntry> components = form->Components();
    for (const TComponentEntry& entry : components) {
        QObject* component = entry.object.data();
        if (!component || !alive)
            continue;
        if (auto* owned = dynamic_cast<TForm*>(component))
            LoadFormState(owned, file, restoreBounds, fillWorkArea, skipTag, workArea);
        else if (entry.tag != skipTag)
            RestoreComponent(ini, section, component);
    }
}

void SaveFormState(TForm* form, const std::string& path, int skipTag) {
    if (!form)
        return;
    const std::string file = StatePath(path);
    const std::string section = SectionOf(form);
    if (path.empty()) {
        // The state folder under the user's configuration folder may not exist yet.
        std::error_code error;
        const std::string folder = std::filesystem::path(file).parent_path().string();
        if (!folder.empty() && !std::filesystem::exists(folder, error)) {
            std::string reason;
            os::CreatePrivateFolder(folder, reason); // when this fails, so does the write, quietly
        }
    }

    QPointer<TForm> alive(form);
    ProcessMessages();
    if (!alive)
        return;

    // Only one INI object is open on the file at any time: it is written and closed before an owned window
    // saves its own section, and opened afresh afterwards, so each write keeps what the one before it wrote.
    auto ini = std::make_unique<StateFile>(file);
    const QRect bounds = WindowBounds(form);
    ini->WriteInteger(section, "left", bounds.x());
    ini->WriteInteger(section, "top", bounds.y());
    ini->WriteInteger(section, "width", bounds.width());
    ini->WriteInteger(section, "height", bounds.height());

    const std::vector<TComponentEntry> components = form->Components();
    for (const TComponentEntry& entry : components) {
        QObject* component = entry.object.data();
        if (!component)
            continue;
        if (auto* owned = dynamic_cast<TForm*>(component)) {
            ini.reset();
            SaveFormState(owned, file, skipTag);
            ProcessMessages();
            if (!alive)
                return;
            ini = std::make_unique<StateFile>(file);
        } else if (entry.tag != skipTag) {
            SaveComponent(*ini, section, component);
        }
    }
    ini.reset();
    ProcessMessages();
}
