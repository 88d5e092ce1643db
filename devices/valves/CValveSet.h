#pragma once

#include <QDialog>
#include <QHash>

#include "controls/CControlTexts.h"
#include "devices/valves/CValveSetLogic.h"

class CBenchThread;
class CControlBinder;
class CValveControl;

// The Valve Setting dialog (template 134), in which the operator picks the valves of one
// ACT register: each valve "O", "F" or left out ("X"), or a whole port at once.
class CValveSet : public QDialog {
    Q_OBJECT
public:
    explicit CValveSet(QWidget* parent = nullptr);

    // REGIST: edits register k in the dialog, modal on the window thread; after OK the
    // bench takes the whole pattern, after the VALVE rows posted before it. An index
    // outside 0 to 5 (nothing chosen in the ACT selector) opens nothing, so no pattern
    // lands in a register the operator did not name.
    static void RegisterAct(QWidget* parent, CBenchThread& bench, CValveControl& valve, int k);

    const ValvePattern& Values() const { return logic.Values(); }
    QWidget* Control(int id) const { return widgets.value(id); }

private:
    CControlTexts texts;
    CControlBinder* binder = nullptr;
    QHash<int, QWidget*> widgets;
    CValveSetLogic logic{texts};
};
