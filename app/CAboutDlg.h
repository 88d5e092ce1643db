#pragma once

#include <QDialog>

class QIcon;

// The about box (template 100): the program icon, its name and version, and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const QIcon& icon, QWidget* parent = nullptr);
};
