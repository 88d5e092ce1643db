#pragma once

#include <QList>
#include <QStringList>
#include <optional>

#include "ui/CPrompts.h"

// Answers the window's questions in place of the operator: it notes every message and
// every chooser and question, and answers the choosers from a queue ("" = the operator
// cancels) and the questions from another (none left = No).
// Without it, a start-up message (a missing parallel port) would wait offscreen forever.
class CFakePrompts : public CPrompts {
public:
    explicit CFakePrompts(QStringList* log = nullptr) : log(log) {}

    void Message(const QString& text) override {
        messages.append(text);
        if (log != nullptr) {
            log->append(text);
        }
    }
    // Yes only when the test queued a true: the default, No, otherwise.
    bool Ask(const QString& question) override {
        questions.append(question);
        return !yesNo.isEmpty() && yesNo.takeFirst();
    }
    // The next queued text; the operator cancels once none is left.
    std::optional<QString> AskText(const QString& question, const QString&) override {
        questions.append(question);
        if (texts.isEmpty()) {
            return std::nullopt;
        }
        return texts.takeFirst();
    }
    QString ChooseOpenFile(const FileChoice& choice) override { return Answer(choice); }
    QString ChooseSaveFile(const FileChoice& choice) override { return Answer(choice); }
    // The work runs on its thread as in the window; whileBusy, when set, then runs on the
    // window thread before Busy returns: what reaches the window while it waits.
    void Busy(const std::function<void()>& work) override {
        ++busy;
        CPrompts::Busy(work);
        if (whileBusy) {
            whileBusy();
        }
    }

    QStringList answers;
    QList<FileChoice> asked;
    QStringList messages;
    QList<bool> yesNo;
    QStringList texts;
    QStringList questions;
    int busy = 0;
    std::function<void()> whileBusy;

private:
    QString Answer(const FileChoice& choice) {
        asked.append(choice);
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }

    QStringList* log;
};
