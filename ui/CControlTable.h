#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One window template as a table: every numbered control and every label, with its kind,
// text and place in dialog units. The tables live in resources/ as tab-separated text.
class CControlTable {
public:
    struct Entry {
        int id = -1;  // -1 for a label without a number; 0 for the dialog itself
        QString kind;
        QString text;
        int x = 0, y = 0, width = 0, height = 0;
        QString align;      // "", "left", "center" or "right"
        QStringList items;  // drop-down lists; a spin's two arrows' names, up first
        // What a screen reader says for a control whose caption does not say it (a field,
        // a valve button showing "O" or "F"), and the tooltip of one the caption does not
        // explain; "" when the caption serves.
        QString name;
        QString tip;
    };

    // Reads a table; an unreadable or malformed table is a build fault, so it aborts with
    // the line that is wrong.
    static CControlTable Load(const QString& path);
    static CControlTable Parse(const QString& text, const QString& origin);

    const QList<Entry>& Entries() const { return entries; }
    const Entry* Find(int id) const;
    // The dialog's own row: caption and client size.
    const Entry& Dialog() const;

private:
    QList<Entry> entries;
};
