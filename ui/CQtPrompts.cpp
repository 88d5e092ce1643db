#include "ui/CQtPrompts.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace {

QString RunChooser(QWidget* parent, const CPrompts::FileChoice& choice, bool save) {
    QFileDialog chooser(parent, choice.title, choice.folder);
    chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    chooser.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    chooser.setNameFilters(choice.filters);
    chooser.setDefaultSuffix(choice.defaultSuffix);
    if (!choice.fileName.isEmpty() && !choice.fileName.contains(u'*')) {
        chooser.selectFile(choice.fileName);
    }
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return {};
    }
    return chooser.selectedFiles().constFirst();
}

}  // namespace

void CQtPrompts::Message(const QString& text) {
    QMessageBox::information(parent, QStringLiteral("ZELK_Lite"), text, QMessageBox::Ok);
}

bool CQtPrompts::Ask(const QString& question) {
    return QMessageBox::question(parent, QStringLiteral("ZELK_Lite"), question,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

QString CQtPrompts::ChooseOpenFile(const FileChoice& choice) {
    return RunChooser(parent, choice, false);
}

QString CQtPrompts::ChooseSaveFile(const FileChoice& choice) {
    return RunChooser(parent, choice, true);
}
