#pragma once

#include <QString>

// Settings of one serial link, and (later) the dialog that edits them.
class CComPortUI {
public:
    int opened = 0;
    int portNumber = 1;
    int parity = 0;
    int stopBits = 0;
    int dataBits = 8;
    int baudRate = 9600;
    QString portName = QStringLiteral("COM1");
};
