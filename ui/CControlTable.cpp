/*
 * Turns tab-separated text into a list of entries in file order, which CDialogBuilder follows when
 * it creates widgets. Load reads the file and hands it to Parse, which insists on a row with id 0;
 * Dialog relies on that when it dereferences Find(0) unchecked.
 */
#include "ui/CControlTable.h"

#include <QFile>

CControlTable CControlTable::Load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("control table %s cannot be read", qPrintable(path));
    }
    return Parse(QString::fromUtf8(file.readAll()), path);
}

CControlTable CControlTable::Parse(const QString& text, const QString& origin) {
    CControlTable table;
    int lineNo = 0;
    for (const QString& line : text.split(u'\n')) {
        ++lineNo;
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const QStringList f = line.split(u'\t');
        // All flags start false, so a row with fewer than seven fields fails the same check as a
        // bad number.
        bool ok[5] = {};
        Entry e;
        if (f.size() >= 7) {
            e.id = f[0].toInt(&ok[0]);
            e.kind = f[1];
            e.text = f[2];
            e.x = f[3].toInt(&ok[1]);
            e.y = f[4].toInt(&ok[2]);
            e.width = f[5].toInt(&ok[3]);
            e.height = f[6].toInt(&ok[4]);
        }
        if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4])) {
            qFatal("%s:%d: malformed control row", qPrintable(origin), lineNo);
        }
        // Options may come in any order; an unknown one is skipped and a repeated one overwrites
        // the earlier.
        for (const QString& option : f.mid(7)) {
            if (option.startsWith(u"align=")) {
                e.align = option.mid(6);
            } else if (option.startsWith(u"items=")) {
                // "items=A|B" gives two items, and a bare "items=" gives one empty item.
                e.items = option.mid(6).split(u'|');
            } else if (option.startsWith(u"name=")) {
                e.name = option.mid(5);
            } else if (option.startsWith(u"tip=")) {
                e.tip = option.mid(4);
            }
        }
        table.entries.append(e);
    }
    if (table.Find(0) == nullptr) {
        qFatal("%s: no dialog row", qPrintable(origin));
    }
    return table;
}

// The first match wins when an id is repeated. The pointer leads into the table's own list, so it
// must not outlive the table.
const CControlTable::Entry* CControlTable::Find(int id) const {
    for (const Entry& e : entries) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

const CControlTable::Entry& CControlTable::Dialog() const {
    return *Find(0);
}
