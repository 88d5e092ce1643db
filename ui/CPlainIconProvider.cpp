/*
 * Answers a file chooser's icon and type queries from the file's status and name, without opening
 * the file.
 */
#include "ui/CPlainIconProvider.h"

#include <QFileInfo>
#include <QMimeDatabase>

QIcon CPlainIconProvider::icon(const QFileInfo& info) const {
    return icon(info.isDir() ? Folder : File);
}

QString CPlainIconProvider::type(const QFileInfo& info) const {
    if (info.isDir()) {
        return QStringLiteral("Folder");
    }
    // Catches FIFOs, sockets and devices, and also names that do not exist.
    if (!info.isFile()) {
        return QStringLiteral("Special file");
    }
    // By the name alone.
    const QMimeDatabase mimes;
    const QMimeType mime = mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return mime.isDefault() ? QStringLiteral("File") : mime.comment();
}
