/*
 * Tells whether a path lies in the kernel's file systems, as written or with its links resolved,
 * and drops such rows from a chooser's listing.
 */
#include "ui/CSystemFolderFilter.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>

namespace {

bool Under(const QString& path) {
    for (const QLatin1StringView root :
         {QLatin1StringView("/proc"), QLatin1StringView("/sys"), QLatin1StringView("/dev")}) {
        // The slash test spares names that merely begin alike: /device starts with /dev, but has
        // 'i' at index 4.
        if (path == root || (path.startsWith(root) && path.at(root.size()) == u'/')) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool CSystemFolderFilter::IsSystemPath(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    if (Under(QDir::cleanPath(info.absoluteFilePath()))) {
        return true;
    }
    // Empty when nothing exists at the path, as with a new file name to save; the written form
    // alone then decides.
    const QString resolved = info.canonicalFilePath();
    return !resolved.isEmpty() && Under(resolved);
}

bool CSystemFolderFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files == nullptr) {
        return true;
    }
    const QModelIndex index = files->index(row, 0, parent);
    const QFileInfo info = files->fileInfo(index);
    // Only a link needs following; any other entry is where its path says.
    return !(info.isSymLink() ? IsSystemPath(info.absoluteFilePath())
                              : Under(QDir::cleanPath(files->filePath(index))));
}
