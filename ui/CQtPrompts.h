#pragma once

#include "ui/CPrompts.h"

class QWidget;

// The operator's own message boxes and file choosers.
class CQtPrompts : public CPrompts {
public:
    explicit CQtPrompts(QWidget* parent) : parent(parent) {}

    void Message(const QString& text) override;
    bool Ask(const QString& question) override;
    QString ChooseOpenFile(const FileChoice& choice) override;
    QString ChooseSaveFile(const FileChoice& choice) override;

private:
    QWidget* parent;
};
