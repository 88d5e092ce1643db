#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The window's modal questions to the operator: message boxes and file choosers. The
// dialog asks through this, so that tests answer in place of the operator.
class CPrompts {
public:
    struct FileChoice {
        QString title;
        QString folder;         // where the chooser opens
        QString fileName;       // proposed name or pattern, e.g. "*.log"
        QStringList filters;    // e.g. "LOG Files (*.log)", "All Files (*)"
        QString defaultSuffix;  // added to a name typed without one, e.g. "log"
    };

    virtual ~CPrompts() = default;

    // An OK-only message box.
    virtual void Message(const QString& text) = 0;
    // A Yes/No question, No the default; true for Yes. With nobody there to answer, the
    // default stands.
    virtual bool Ask(const QString& question) {
        (void)question;
        return false;
    }
    // A line of text, offered as text; nullopt when the operator cancels. With nobody
    // there to answer, text stands.
    virtual std::optional<QString> AskText(const QString& question, const QString& text) {
        (void)question;
        return text;
    }
    // An existing file, or "" when the operator cancels.
    virtual QString ChooseOpenFile(const FileChoice& choice) = 0;
    // A file to write, replacing an existing one only when the operator confirms; "" when
    // the operator cancels.
    virtual QString ChooseSaveFile(const FileChoice& choice) = 0;

    // Runs work, which touches no widget, on a thread of its own and returns once it has
    // run. Meanwhile the window goes on painting and taking in what the bench tells it;
    // the operator's clicks and keys wait until the work is done, so nothing starts on rows
    // being read or written. Window thread only.
    virtual void Busy(const std::function<void()>& work);
};
