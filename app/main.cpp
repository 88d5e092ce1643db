#include <vector>

#include "app/CCommandLine.h"
#include "app/CZELK_LiteApp.h"

int main(int argc, char** argv) {
    // Arguments are for the terminal (--help, --check, --export-csv, ...) and never open
    // the window, so they need no display; but --sample and --note are for the window's
    // first run, and Qt's own options (-stylesheet, -platform, ...) for the window.
    if (argc <= 1) {
        return CZELK_LiteApp::Run(argc, argv);
    }
    const CCommandLine::Outcome outcome = CCommandLine::Run(argc, argv);
    if (outcome.status) {
        return *outcome.status;
    }
    // The window takes Qt's options and nothing else: a note reading "-platform" is no
    // platform.
    std::vector<char*> forWindow{argv[0]};
    for (const int i : outcome.forQt) {
        forWindow.push_back(argv[i]);
    }
    forWindow.push_back(nullptr);
    int windowArgc = int(forWindow.size()) - 1;
    return CZELK_LiteApp::Run(windowArgc, forWindow.data(), {outcome.sample, outcome.note});
}
