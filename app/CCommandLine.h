#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What zelk-lite does when it is given arguments: --help, --version, --check,
// --export-csv and --list-runs answer on the terminal and end, with no window and no
// display needed; --sample and --note open the window with the sample and note of its
// first run; Qt's own options (-stylesheet dark.qss, -style, -platform, -session,
// -reverse, ...) are the window's; anything else is an error.
class CCommandLine {
public:
    struct Outcome {
        // The process's exit status when it ends here: 0 done, 1 --check found the bench
        // not ready or the record could not be read, 2 a wrong argument. None: the window
        // opens.
        std::optional<int> status;
        QString sample;
        QString note;
        // The places in argv of the arguments that are Qt's, values included, in order.
        QList<int> forQt;
    };
    static Outcome Run(int argc, char** argv);

    // The arguments after the program's name, told apart: Qt's options with their values,
    // and the program's own. A value that belongs to one of the program's options
    // ("--note -platform") is never Qt's, and neither is anything after "--".
    struct Split {
        QList<int> forQt;  // places in arguments
        QStringList own;   // the program's name first
        QString wrong;     // a Qt option without its value; "" when none
    };
    static Split SplitArguments(const QStringList& arguments);
    // The value of Qt's option name ("platform", "display") among arguments (program's
    // name first), as Qt takes it: the last one given; "" for none. Qt's -platform wins
    // over QT_QPA_PLATFORM, and -display over DISPLAY.
    static QString QtOptionValue(const QStringList& arguments, const QString& name);
};
