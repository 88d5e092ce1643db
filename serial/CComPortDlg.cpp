/*
 * Builds the port settings dialog from a template resource and moves the operator's choices
 * between its widgets and the link's settings record through a control store. The constructor
 * binds the widgets, fills the port list, and only then lets the record select its entries. OK has
 * the record read the selections back from the store; Cancel just rejects.
 */
#include "serial/CComPortDlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QSerialPortInfo>

#include "controls/ControlId.h"
#include "serial/CComPortUI.h"
#include "serial/CgtComPort.h"
#include "ui/CControlBinder.h"
#include "ui/CControlTable.h"
#include "ui/CDialogBuilder.h"

namespace {

constexpr int kPorts = 10;

}  // namespace

// The text shows the configured path, while the adapter is matched by real path: with ZELK_COM4
// naming a symlink to /dev/ttyUSB0, the item shows the symlink and the description of ttyUSB0.
QString CComPortDlg::PortItem(int portNumber, const QList<QSerialPortInfo>& present) {
    const QString name = CComPortUI::PortNameOf(portNumber);
    const QString configured = CgtComPort::DevicePathOf(portNumber);
    if (configured.isEmpty()) {
        return name + QStringLiteral(" (hidden)");
    }
    const QFileInfo file(configured);
    const QString path = file.absoluteFilePath();
    QString text = QStringLiteral("%1 → %2").arg(name, path);
    // A missing file has an empty canonical path, which must not reach the comparison below: it
    // would equal that of a listed port that is also gone.
    if (!file.exists()) {
        return text + QStringLiteral(" (missing)");
    }
    // A USB adapter says what it is; a udev symlink leads to the same device.
    const QString real = file.canonicalFilePath();
    for (const QSerialPortInfo& info : present) {
        if (QFileInfo(info.systemLocation()).canonicalFilePath() != real) {
            continue;
        }
        QStringList about;
        if (!info.description().isEmpty()) {
            about << info.description();
        }
        if (!info.serialNumber().isEmpty()) {
            about << QStringLiteral("serial ") + info.serialNumber();
        }
        if (!about.isEmpty()) {
            text += QStringLiteral(": ") + about.join(QStringLiteral(", "));
        }
        break;
    }
    return text;
}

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
    // Each COMn with the device behind it, so the operator picks the adapter, not a number.
    const QList<QSerialPortInfo> present = QSerialPortInfo::availablePorts();
    QStringList ports;
    // COMn must sit at index n - 1: the record selects portNumber - 1 and reads back index + 1.
    for (int n = 1; n <= kPorts; ++n) {
        ports << PortItem(n, present);
    }
    // The items go in before OnInitDialog, since an index outside the list selects nothing and OK
    // would then store COM1.
    texts.SetItems(CComPortUI::PortList, ports);
    settings.OnInitDialog(texts);
    if (auto* list = qobject_cast<QComboBox*>(Control(CComPortUI::PortList))) {
        // The list is as narrow as "COM10"; its items are shown whole when it opens.
        list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
    }
    if (auto* ok = qobject_cast<QPushButton*>(Control(ControlId::Ok))) {
        connect(ok, &QPushButton::clicked, this, &CComPortDlg::OnOK);
    }
    if (auto* cancel = qobject_cast<QPushButton*>(Control(ControlId::Cancel))) {
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
}

// Defined here, where CControlBinder is a complete type, as unique_ptr needs to delete it.
CComPortDlg::~CComPortDlg() = default;

void CComPortDlg::OnOK() {
    settings.OnOK(texts);
    accept();
}
