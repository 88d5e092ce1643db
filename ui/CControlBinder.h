#pragma once

#include <QHash>
#include <QObject>
#include <cstdint>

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
    // The valve buttons whose bits changed take their mark from on.
    void ApplyValveMarks(std::uint32_t on, std::uint32_t changed);
    void ListenTo(int id, QWidget* w);

    CControlTexts& texts;
    QHash<int, QWidget*> widgets;
    // The valve marks as the panel shows them: the image of the last notice. Apply reads
    // a valve button's mark here, not from the newer image a step may have published
    // since, whose notice brings the whole row.
    std::uint32_t shownMarks = 0;
    bool marksShown = false;
};
