#include "serial/CComPortDlg.h"

#include <QPushButton>

#include "controls/ControlId.h"
#include "serial/CComPortUI.h"
#include "ui/CControlBinder.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"

CComPortDlg::CComPortDlg(CComPortUI& s, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      settings(s) {
    const CControlTable table = CControlTable::Load(QStringLiteral(":/dialog132.tsv"));
    const CDialogBuilder builder(QFont(QStringLiteral("Arial"), 10));
    widgets = builder.Build(this, table);
    binder = std::make_unique<CControlBinder>(texts);
    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
        binder->Bind(it.key(), it.value());
    }
    settings.OnInitDialog(texts);
    if (auto* ok = qobject_cast<QPushButton*>(Control(ControlId::Ok))) {
        connect(ok, &QPushButton::clicked, this, &CComPortDlg::OnOK);
    }
    if (auto* cancel = qobject_cast<QPushButton*>(Control(ControlId::Cancel))) {
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
}

CComPortDlg::~CComPortDlg() = default;

void CComPortDlg::OnOK() {
    settings.OnOK(texts);
    accept();
}
