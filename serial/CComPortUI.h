#pragma once

#include <QString>

class CControlTexts;

// The settings of one serial link, and what its settings dialog (template 132) does with
// them. The dialog's widgets are a view over a control store; the choices live here, so
// the bench reaches them without a widget.
class CComPortUI {
public:
    // Controls of the settings dialog.
    enum Control : int {
        PortList = 1024,
        BaudList = 1025,
        DataBitsList = 1026,
        StopBitsList = 1027,
        ParityList = 1028,
    };

    int opened = 0;      // 1 while the port is open and its data goes to the driver
    int portNumber = 1;  // COM1 to COM10
    int parity = 0;      // 0 none, 1 odd, 2 even
    int stopBits = 0;    // 0 one, 1 one and a half (refused at the open), 2 two
    int dataBits = 8;
    int baudRate = 9600;
    QString portName = QStringLiteral("COM1");

    // Linux's termios has no one and a half stop bits; a link set to it does not open.
    static constexpr auto kOneAndHalfRefused =
        "1.5 stop bits are refused: Linux serial ports cannot send them. A port set to 1.5 "
        "does not open.";

    // What every link starts from before its instrument's own defaults.
    void SetGeneralDefaults();
    static QString PortNameOf(int number);

    // The dialog opens: selects the lists, the lists' items already in dialog.
    void OnInitDialog(CControlTexts& dialog) const;
    // OK: takes the lists' selections.
    void OnOK(const CControlTexts& dialog);
};
