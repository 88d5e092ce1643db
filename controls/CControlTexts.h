#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// What the window shows, held by control number. Drivers on the bench thread and the
// window's widgets both read and write it, so a driver always reads what the operator
// sees, and a write from any thread reaches the widget (through changed(), queued
// across threads).
class CControlTexts : public QObject {
    Q_OBJECT
public:
    struct State {
        QString text;
        bool checked = false;
        bool enabled = true;
        int selection = -1;  // drop-down lists and list boxes; -1 = nothing selected
        QStringList items;   // drop-down lists and list boxes
        QString tip;         // what the control's tooltip says: a device's path, why it failed
    };

    explicit CControlTexts(QObject* parent = nullptr);

    State Get(int id) const;
    QString Text(int id) const;
    bool Checked(int id) const;
    bool Enabled(int id) const;
    int Selection(int id) const;
    QStringList Items(int id) const;
    QString Tip(int id) const;

    void SetText(int id, const QString& text);
    void SetChecked(int id, bool checked);
    void SetEnabled(int id, bool enabled);
    void SetTip(int id, const QString& tip);
    // A drop-down list's text is its selected item. With nothing selected (index out of
    // range, or the items no longer reach the selection) the text the selection gave it
    // is cleared; a text written by SetText that is not the selected item's stays.
    void SetSelection(int id, int index);
    void SetItems(int id, const QStringList& items);
    void AddItem(int id, const QString& item);

signals:
    // Emitted after every change that altered the state of control id, from the writer's
    // thread and with no lock held.
    void changed(int id);

private:
    template <typename Fn>
    void Update(int id, Fn&& fn);

    mutable QMutex mutex;
    QHash<int, State> states;
};
