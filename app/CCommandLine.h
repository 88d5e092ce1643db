#pragma once

#include <QString>
#include <optional>

// What zelk-lite does when it is given arguments: --help, --version, --check,
// --export-csv and --list-runs answer on the terminal and end, with no window and no
// display needed; --sample and --note open the window with the sample and note of its
// first run; anything else is an error.
class CCommandLine {
public:
    struct Outcome {
        // The process's exit status when it ends here: 0 done, 1 --check found the bench
        // not ready or the record could not be read, 2 a wrong argument. None: the window
        // opens.
        std::optional<int> status;
        QString sample;
        QString note;
    };
    static Outcome Run(int argc, char** argv);
};
