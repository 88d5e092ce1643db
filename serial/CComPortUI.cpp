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
    if (portName.isEmpty()) {
        select(PortList, 0);
        select(BaudList, static_cast<int>(dialog.Items(BaudList).indexOf(u"9600")));
        select(DataBitsList, static_cast<int>(dialog.Items(DataBitsList).indexOf(u"8")));
        select(StopBitsList, 0);
        select(ParityList, 0);
        return;
    }
    select(PortList, portNumber - 1);
    // The baud list opens at 9600 whatever the link runs at, as the operators know it:
    // OK without a look at that list sets 9600, also on the 19200 pressure link.
    select(BaudList, static_cast<int>(dialog.Items(BaudList).indexOf(u"9600")));
    select(DataBitsList, dataBits - 5);
    select(StopBitsList, stopBits);
    select(ParityList, parity);
}

void CComPortUI::OnOK(const CControlTexts& dialog) {
    const int portIndex = SelectionOrFirst(dialog, PortList);
    portNumber = portIndex + 1;
    portName = PortNameOf(portIndex + 1);
    dataBits = TextValue::IntOf(SelectedText(dialog, DataBitsList));
    baudRate = TextValue::IntOf(SelectedText(dialog, BaudList));
    stopBits = SelectionOrFirst(dialog, StopBitsList);
    parity = SelectionOrFirst(dialog, ParityList);
}
