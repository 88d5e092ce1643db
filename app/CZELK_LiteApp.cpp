#include "app/CZELK_LiteApp.h"

#include "app/CZELK_LiteDlg.h"

CZELK_LiteApp::CZELK_LiteApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("ZELK_Lite"));
}

bool CZELK_LiteApp::InitInstance() {
    // Hosting of ActiveX controls and three-dimensional control drawing belong to the
    // old platform; Qt draws its controls itself and the DMD slot is a plain widget.
    {
        CZELK_LiteDlg dialog;
        dialog.OnInitDialog();
        dialog.exec();
    }
    return false;
}
