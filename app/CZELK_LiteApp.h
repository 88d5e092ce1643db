#pragma once

#include <QApplication>
#include <QString>

// The application: it runs the main window until the operator closes it, then the
// process ends.
class CZELK_LiteApp : public QApplication {
    Q_OBJECT
public:
    // The sample and note of the first run, for its record.
    struct FirstRun {
        QString sample;
        QString note;
    };

    CZELK_LiteApp(int& argc, char** argv);

    // Always false: the program has no event loop of its own beyond the window's.
    bool InitInstance(const FirstRun& first = {});

    // A start of the window: the bench's wiring from the settings files, then the
    // display, then the window. The exit status: 0 after the window closed, 1 when there
    // is no display to open it on (said in one line on stderr) or the bench could not be
    // started, 128 and the signal's number after a signal ended it (as a shell reports).
    static int Run(int& argc, char** argv, const FirstRun& first = {});

    // Why the window cannot open on this session's display, or "" when it may: Qt would
    // abort inside QApplication where no display is named. platform and display are those
    // named by -platform and -display, which win over QT_QPA_PLATFORM and DISPLAY; "" for
    // none.
    static QString DisplayProblem(const QString& platform = {}, const QString& display = {});

    int ExitCode() const { return exitCode; }

protected:
    bool event(QEvent* event) override;

private:
    int exitCode = 0;
};
