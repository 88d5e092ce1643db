/*
 * Builds the dialog from its control table, binds each widget to the shared texts under its id,
 * and routes clicks to the logic, which holds the pattern. RegisterAct runs one dialog per call
 * and passes the pattern on only after OK.
 */
#include "devices/valves/CValveSet.h"

#include <QPushButton>

#include "ui/CControlBinder.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"

CValveSet::CValveSet(QWidget* parent) : QDialog(parent) {
    const CControlTable table = CControlTable::Load(QStringLiteral(":/dialog134.tsv"));
    const CDialogBuilder builder(QFont(QStringLiteral("Arial"), 10));
    widgets = builder.Build(this, table);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    binder = std::make_unique<CControlBinder>(texts);
    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
        binder->Bind(it.key(), it.value());
    }
    // An id with no push button in the table is skipped, so that action is simply not connected.
    const auto on = [this](int id, auto handler) {
        if (auto* button = qobject_cast<QPushButton*>(Control(id))) {
            connect(button, &QPushButton::clicked, this, handler);
        }
    };
    on(1, [this] { accept(); });
    on(2, [this] { reject(); });
    for (int p = 0; p < 4; ++p) {
        on(CValveSetLogic::kPortButton0 + p, [this, p] { logic.CyclePort(p); });
        for (int b = 0; b < 8; ++b) {
            on(CValveSetLogic::kValveButton0 + 8 * p + b, [this, p, b] { logic.CycleValve(p, b); });
        }
    }
    logic.Show();
}

// Defined here because unique_ptr needs the complete CControlBinder to delete it.
CValveSet::~CValveSet() = default;

void CValveSet::RegisterAct(QWidget* parent, int k,
                            const std::function<void(const ValvePattern& values)>& take) {
    if (k < 0 || k >= 6) {
        return;
    }
    CValveSet dialog(parent);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The reference points into the local dialog, so take must copy the pattern if it is used
    // after this call.
    take(dialog.Values());
}
