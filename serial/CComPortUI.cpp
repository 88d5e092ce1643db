#include "serial/CComPortUI.h"

#include "controls/CControlTexts.h"
#include "controls/TextValue.h"

namespace {

// The text of the selected item, "" when nothing is selected.
QString SelectedText(const CControlTexts& dialog, int id) {
    const int index = dialog.Selection(id);
    const QStringList items = dialog.Items(id);
    return index >= 0 && index < items.size() ? items[index] : QString();
}

int SelectionOrFirst(const CControlTexts& dialog, int id) {
    return qMax(dialog.Selection(id), 0);
}

}  // namespace

void CComPortUI::SetGeneralDefaults() {
    portNumber = 1;
    portName = PortNameOf(1);
    baudRate = 9600;
    dataBits = 8;
    stopBits = 0;
    parity = 0;
}

QString CComPortUI::PortNameOf(int number) {
    return QStringLiteral("COM%1").arg(number);
}

void CComPortUI::OnInitDialog(CControlTexts& dialog) const {
    // An index outside a list selects nothing, as the lists themselves do.
    const auto select = [&dialog](int id, int index) {
        dialog.SetSelection(id, index >= 0 && index < dialog.Items(id).size() ? index : -1);
    };
    const auto selectText = [&dialog, &select](int id, int value) {
        select(id, static_cast<int>(dialog.Items(id).indexOf(QString::number(value))));
    };
    dialog.SetTip(StopBitsList, QString::fromLatin1(kOneAndHalfRefused));
    if (portName.isEmpty()) {
        select(PortList, 0);
        selectText(BaudList, 9600);
        selectText(DataBitsList, 8);
        select(StopBitsList, 0);
        select(ParityList, 0);
        return;
    }
    select(PortList, portNumber - 1);
    // At the link's own speed: OK without a look at the baud list keeps a working link
    // working, the pressure controller's 19200 included.
    selectText(BaudList, baudRate);
    select(DataBitsList, dataBits - 5);
    select(StopBitsList, stopBits);
    select(ParityList, parity);
}

void CComPortUI::OnOK(const CControlTexts& dialog) {
    const int portIndex = SelectionOrFirst(dialog, PortList);
    portNumber = portIndex + 1;
    portName = PortNameOf(portIndex + 1);
    // A list with nothing selected (a rate the list does not hold) keeps what the link has.
    if (const QString bits = SelectedText(dialog, DataBitsList); !bits.isEmpty()) {
        dataBits = TextValue::IntOf(bits);
    }
    if (const QString baud = SelectedText(dialog, BaudList); !baud.isEmpty()) {
        baudRate = TextValue::IntOf(baud);
    }
    stopBits = SelectionOrFirst(dialog, StopBitsList);
    parity = SelectionOrFirst(dialog, ParityList);
}
