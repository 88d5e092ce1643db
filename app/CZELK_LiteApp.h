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
    // What the process returns: 0 after the window closed, 1 when the bench could not be
    // started, 128 and the signal's number after a signal ended it (as a shell reports).
    int ExitCode() const { return exitCode; }

private:
    int exitCode = 0;
};
