#pragma once

#include <QSortFilterProxyModel>

// What a file chooser lists of a folder, without the kernel's own file systems: /proc,
// /sys and /dev hold no sequence or mask file, and reading some of their files never
// returns. Their entries are not shown, nor links that lead into them, and with them
// everything inside them, so a chooser neither enters them nor shows anything of them.
class CSystemFolderFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // True for a path in /proc, /sys or /dev, as written or once its links are followed.
    static bool IsSystemPath(const QString& path);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
};
