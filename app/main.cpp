#include "app/CCommandLine.h"
#include "app/CZELK_LiteApp.h"

int main(int argc, char** argv) {
    // Arguments are for the terminal (--help, --check, --export-csv, ...) and never open
    // the window, so they need no display; but --sample and --note are for the window's
    // first run.
    if (argc <= 1) {
        return CZELK_LiteApp::Run(argc, argv);
    }
    const CCommandLine::Outcome outcome = CCommandLine::Run(argc, argv);
    if (outcome.status) {
        return *outcome.status;
    }
    // The window takes none of them: a note reading "-platform" is no platform.
    int windowArgc = 1;
    return CZELK_LiteApp::Run(windowArgc, argv, {outcome.sample, outcome.note});
}
