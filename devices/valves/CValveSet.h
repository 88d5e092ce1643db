#pragma once

#include <QDialog>
#include <QHash>
#include <functional>
#include <memory>

#include "controls/CControlTexts.h"
#include "devices/valves/CValveSetLogic.h"

class CControlBinder;

// The Valve Setting dialog (template 134), in which the operator picks the valves of one
// ACT register: each valve "O", "F" or left out ("X"), or a whole port at once.
class CValveSet : public QDialog {
    Q_OBJECT
public:
    explicit CValveSet(QWidget* parent = nullptr);
    ~CValveSet() override;

    // REGIST: edits register k in the dialog, modal on the window thread; after OK the
    // whole pattern goes to take (which posts it to the bench, behind the VALVE rows
    // posted before it). An index outside 0 to 5 (nothing chosen in the ACT selector)
    // opens nothing, so no pattern lands in a register the operator did not name.
    static void RegisterAct(QWidget* parent, int k,
                            const std::function<void(const ValvePattern& values)>& take);

    const ValvePattern& Values() const { return logic.Values(); }
    QWidget* Control(int id) const { return widgets.value(id); }

private:
    CControlTexts texts;
    QHash<int, QWidget*> widgets;
    // Goes before the texts it writes to.
    std::unique_ptr<CControlBinder> binder;
    CValveSetLogic logic{texts};
};
