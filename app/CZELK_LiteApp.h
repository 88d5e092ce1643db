#pragma once

#include <QApplication>

// The application: it runs the main window until the operator closes it, then the
// process ends.
class CZELK_LiteApp : public QApplication {
    Q_OBJECT
public:
    CZELK_LiteApp(int& argc, char** argv);

    // Always false: the program has no event loop of its own beyond the window's.
    bool InitInstance();
};
