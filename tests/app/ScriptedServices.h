/*
 * Answers the window's service calls from public fields and logs what it is passed, so a test sets
 * the answers first, drives the window and then reads the logs. Nothing here blocks: a message
 * returns at once, and a pause is only counted before the test's hook runs.
 */
#pragma once

#include "app/DialogServices.h"

#include <QStringList>

#include <functional>
#include <optional>

// Stands in for the message boxes, the save dialog, the rights test and the pause. Records what
// the window showed and answers as the test says.
class ScriptedServices final : public app::DialogServices {
public:
    struct Shown {
        QString text;
        bool withCancel;
    };

    bool MessageBox(QWidget*, const QString& text, bool withCancel) override {
        messages.push_back({text, withCancel});
        // A message without Cancel counts as accepted even when answerOk is false.
        return withCancel ? answerOk : true;
    }
    void ReportError(QWidget*, const QString& text) override { errors.push_back(text); }
    bool GetSaveFileName(QWidget*, const QString& title, const QString& initialName, QString* path) override {
        saveTitle = title;
        saveInitialName = initialName;
        // Without savePath the dialog counts as cancelled and *path stays untouched.
        if (!savePath) return false;
        *path = *savePath;
        return true;
    }
    bool IsUserAdmin() override { return admin; }
    void Sleep(std::chrono::milliseconds duration) override {
        ++sleeps;
        lastSleep = duration;
        // Runs inside the caller's pause, so a hook can act in the middle of its work.
        if (onSleep) onSleep();
    }

    QStringList Texts() const {
        QStringList texts;
        for (const Shown& shown : messages) texts.push_back(shown.text);
        return texts;
    }

    std::vector<Shown> messages;
    QStringList errors;
    bool answerOk = true;
    std::optional<QString> savePath;
    QString saveTitle;
    QString saveInitialName;
    bool admin = true;
    int sleeps = 0;
    std::chrono::milliseconds lastSleep{0};
    std::function<void()> onSleep;
};
