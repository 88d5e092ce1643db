#pragma once

#include <QDialog>

#include "controls/CControlTexts.h"

class CComPortUI;

// The port settings dialog (template 132) over one link's settings record: five
// pick-only lists, OK and Cancel. OK writes the choices into the record; Cancel leaves
// it as it was.
class CComPortDlg : public QDialog {
    Q_OBJECT
public:
    CComPortDlg(CComPortUI& settings, QWidget* parent = nullptr);

    QWidget* Control(int id) const { return widgets.value(id); }

private:
    void OnOK();

    CComPortUI& settings;
    CControlTexts texts;
    QHash<int, QWidget*> widgets;
};
