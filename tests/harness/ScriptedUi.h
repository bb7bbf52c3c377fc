#pragma once

// UI services for tests: file dialogs answer from queues filled beforehand (an empty queue answers
// "cancelled"), message boxes and error boxes are recorded instead of shown. Install it for the length of a
// test:
//
//     ScriptedUiScope ui;
//     ui->saveAnswers.push_back("/tmp/out.mp4");
//     ... drive the window ...
//     EXPECT_EQ(ui->errors, QStringList{"..."});

#include "platform/vcl/UiServices.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <memory>
#include <vector>

struct ScriptedMessage {
    QPointer<QWidget> owner;
    QString text;
    QString caption;
    int flags = 0;
};

struct ScriptedDialog {
    QPointer<QWidget> parent;
    TFileDialogRequest request;
};

class ScriptedUi : public UiServices {
public:
    std::deque<QStringList> openAnswers; // one entry per open dialog; an empty list is a cancel
    std::deque<QString> saveAnswers;     // one entry per save dialog; an empty text is a cancel
    std::deque<int> messageAnswers;      // answers of the message boxes; 1 (OK) when empty

    std::vector<ScriptedDialog> openRequests;
    std::vector<ScriptedDialog> saveRequests;
    std::vector<ScriptedMessage> messages;
    QStringList errors; // the messages the error box was given, as given
    QStringList urls;

    // The texts of the message boxes, in order.
    QStringList MessageTexts() const {
        QStringList texts;
        for (const ScriptedMessage& message : messages)
            texts << message.text;
        return texts;
    }

    QStringList GetOpenFileNames(QWidget* parent, const TFileDialogRequest& request) override {
        openRequests.push_back({parent, request});
        if (openAnswers.empty())
            return {};
        QStringList answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }

    QString GetSaveFileName(QWidget* parent, const TFileDialogRequest& request) override {
        saveRequests.push_back({parent, request});
        if (saveAnswers.empty())
            return {};
        QString answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }

    int MessageBox(QWidget* owner, const QString& text, const QString& caption, int flags) override {
        messages.push_back({owner, text, caption, flags});
        if (messageAnswers.empty())
            return 1;
        const int answer = messageAnswers.front();
        messageAnswers.pop_front();
        return answer;
    }

    void ErrorBox(QWidget*, const QString& message) override { errors << message; }

    bool OpenUrl(const QString& url) override {
        urls << url;
        return true;
    }
};

// Installs a ScriptedUi for its lifetime and puts the previous services back afterwards.
class ScriptedUiScope {
public:
    ScriptedUiScope() {
        auto scripted = std::make_unique<ScriptedUi>();
        m_ui = scripted.get();
        m_previous = SetUiServices(std::move(scripted));
    }
    ~ScriptedUiScope() { SetUiServices(std::move(m_previous)); }
    ScriptedUiScope(const ScriptedUiScope&) = delete;
    ScriptedUiScope& operator=(const ScriptedUiScope&) = delete;

    ScriptedUi* operator->() const { return m_ui; }
    ScriptedUi& operator*() const { return *m_ui; }

private:
    ScriptedUi* m_ui = nullptr;
    std::unique_ptr<UiServices> m_previous;
};
