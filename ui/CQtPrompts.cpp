#include "ui/CQtPrompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ui/CPlainIconProvider.h"
#include "ui/CSystemFolderFilter.h"

namespace {

bool Usable(const QString& folder) {
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isAbsolute() && info.isDir() &&
           !CSystemFolderFilter::IsSystemPath(folder);
}

// Qt's chooser reads its history, last folder and layout from the user's Qt settings
// (QtProject.conf) when it opens, and writes them back when it goes. So that no state
// survives a start of the program, it meets a scratch folder instead for as long as it
// lives; the program keeps no settings of its own.
void PointUserSettingsAt(const QString& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

QString RunChooser(QWidget* parent, const CPrompts::FileChoice& choice, const QString& folder,
                   bool save) {
    const QTemporaryDir scratch;
    PointUserSettingsAt(scratch.path());
    QString chosen;
    {
        // Used from the chooser's own thread that looks at the files, until it is gone.
        CPlainIconProvider icons;
        QFileDialog chooser(parent, choice.title, folder);
        // Qt's own chooser, so that the filter and the icons below apply and no desktop
        // dialog keeps a history of its own.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setHistory({});
        chooser.setIconProvider(&icons);
        auto* filter = new CSystemFolderFilter(&chooser);
        chooser.setProxyModel(filter);
        // A folder there typed in full: the chooser shows nothing of it and goes back.
        QObject::connect(
            qobject_cast<QFileSystemModel*>(filter->sourceModel()),
            &QFileSystemModel::rootPathChanged, &chooser,
            [&chooser, folder](const QString& entered) {
                if (CSystemFolderFilter::IsSystemPath(entered)) {
                    chooser.setDirectory(folder);
                }
            },
            Qt::QueuedConnection);
        chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        chooser.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        chooser.setNameFilters(choice.filters);
        chooser.setDefaultSuffix(choice.defaultSuffix);
        if (!choice.fileName.isEmpty() && !choice.fileName.contains(u'*')) {
            chooser.selectFile(choice.fileName);
        }
        if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
            chosen = chooser.selectedFiles().constFirst();
        }
    }
    PointUserSettingsAt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return chosen;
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

std::optional<QString> CQtPrompts::AskText(const QString& question, const QString& text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, QStringLiteral("ZELK_Lite"), question,
                                                 QLineEdit::Normal, text, &ok);
    if (!ok) {
        return std::nullopt;
    }
    return answer;
}

QString CQtPrompts::ChooseOpenFile(const FileChoice& choice) {
    return Choose(choice, false);
}

QString CQtPrompts::ChooseSaveFile(const FileChoice& choice) {
    return Choose(choice, true);
}

QString CQtPrompts::FirstFolder(const QString& folder) const {
    const QString programFolder = QDir::cleanPath(QCoreApplication::applicationDirPath());
    if (Usable(folder) && QDir::cleanPath(folder) != programFolder) {
        return folder;
    }
    if (Usable(lastFolder)) {
        return lastFolder;
    }
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return Usable(documents) ? documents : QDir::homePath();
}

QString CQtPrompts::Choose(const FileChoice& choice, bool save) {
    const QString chosen = RunChooser(parent, choice, FirstFolder(choice.folder), save);
    if (chosen.isEmpty()) {
        return {};
    }
    // A name typed in full can still point there; nothing is read or written in them.
    if (CSystemFolderFilter::IsSystemPath(chosen)) {
        Message(QStringLiteral("%1\r\nis in a folder of the system (/proc, /sys, /dev), which "
                               "holds no sequence or mask files.")
                    .arg(chosen));
        return {};
    }
    lastFolder = QFileInfo(chosen).absolutePath();
    return chosen;
}
