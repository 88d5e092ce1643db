#pragma once

#include <QAbstractFileIconProvider>

// Icons and type names for a file chooser from what a file's name and kind say, never
// from its content. Qt's own provider reads a file whose name tells it nothing to guess
// its type, and a read of /proc/kmsg or of a FIFO never returns: the chooser's closing
// then waits on it for good, and the window with it.
class CPlainIconProvider : public QAbstractFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QAbstractFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};
