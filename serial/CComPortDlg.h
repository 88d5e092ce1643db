#pragma once

#include <QDialog>
#include <memory>

#include "controls/CControlTexts.h"

class CComPortUI;
class CControlBinder;

// The port settings dialog (template 132) over one link's settings record: five
// pick-only lists, OK and Cancel. OK writes the choices into the record; Cancel leaves
// it as it was.
class CComPortDlg : public QDialog {
    Q_OBJECT
public:
    CComPortDlg(CComPortUI& settings, QWidget* parent = nullptr);
    ~CComPortDlg() override;

    QWidget* Control(int id) const { return widgets.value(id); }

private:
    void OnOK();

    CComPortUI& settings;
    CControlTexts texts;
    QHash<int, QWidget*> widgets;
    // Goes before the texts it writes to.
    std::unique_ptr<CControlBinder> binder;
};
