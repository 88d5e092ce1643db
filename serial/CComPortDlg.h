#pragma once

#include <QDialog>
#include <QList>
#include <memory>

#include "controls/CControlTexts.h"

class CComPortUI;
class CControlBinder;
class QSerialPortInfo;

// The port settings dialog (template 132) over one link's settings record: five
// pick-only lists, OK and Cancel. OK writes the choices into the record; Cancel leaves
// it as it was. The port list names the device behind each COMn.
class CComPortDlg : public QDialog {
    Q_OBJECT
public:
    CComPortDlg(CComPortUI& settings, QWidget* parent = nullptr);
    ~CComPortDlg() override;

    QWidget* Control(int id) const { return widgets.value(id); }

    // The port list's item for COMn: "COM4 → /dev/ttyUSB0: FT232R USB UART, serial
    // A6008isP", "COM5 → /dev/ttyS4 (missing)", "COM6 (hidden)". present: the serial ports
    // the system knows, for the description and serial number of USB adapters.
    static QString PortItem(int portNumber, const QList<QSerialPortInfo>& present);

private:
    void OnOK();

    CComPortUI& settings;
    CControlTexts texts;
    QHash<int, QWidget*> widgets;
    // Goes before the texts it writes to.
    std::unique_ptr<CControlBinder> binder;
};
