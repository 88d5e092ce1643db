#pragma once

#include <QString>

#include "ui/CPrompts.h"

class QWidget;

// The operator's own message boxes and file choosers. A chooser keeps nothing from one
// start of the program to the next, and never looks into /proc, /sys or /dev.
class CQtPrompts : public CPrompts {
public:
    explicit CQtPrompts(QWidget* parent) : parent(parent) {}

    void Message(const QString& text) override;
    bool Ask(const QString& question) override;
    std::optional<QString> AskText(const QString& question, const QString& text) override;
    QString ChooseOpenFile(const FileChoice& choice) override;
    QString ChooseSaveFile(const FileChoice& choice) override;

    // Where a chooser asked to open in folder opens: there, when it is a folder the
    // operator can use; else the folder of the last file chosen since the program started;
    // else the user's documents folder. The program's own folder, where the window's
    // folders start, is never where a chooser opens first.
    QString FirstFolder(const QString& folder) const;

private:
    QString Choose(const FileChoice& choice, bool save);

    QWidget* parent;
    QString lastFolder;  // of the last file chosen, in memory only
};
