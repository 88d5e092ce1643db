#pragma once

// What zelk-lite does when it is given arguments: --help, --version and --check answer
// on the terminal and end, with no window and no display needed; anything else is an
// error. The window itself takes no arguments.
class CCommandLine {
public:
    // The process's exit status: 0 done, 1 --check found the bench not ready, 2 a wrong
    // argument.
    static int Run(int argc, char** argv);
};
