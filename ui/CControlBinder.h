#pragma once

#include <QHash>
#include <QObject>

class CControlTexts;
class QWidget;

// Keeps the widgets and the control texts the same, both ways: whatever changes a field
// (typing, a paste, an assistive tool, the program) or a button is in the store at once,
// so a driver reads what the field shows; and a store write from any thread reaches the
// widget on the window thread, as the latest state of the control.
class CControlBinder : public QObject {
    Q_OBJECT
public:
    CControlBinder(CControlTexts& texts, QObject* parent = nullptr);

    // Binds w to control id and seeds the store with what the widget shows now.
    void Bind(int id, QWidget* w);
    QWidget* Widget(int id) const { return widgets.value(id); }

private:
    void Seed(int id, QWidget* w);
    void Apply(int id);
    void ListenTo(int id, QWidget* w);

    CControlTexts& texts;
    QHash<int, QWidget*> widgets;
};
