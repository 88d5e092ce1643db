#include "app/CCommandLine.h"
#include "app/CZELK_LiteApp.h"

int main(int argc, char** argv) {
    // Arguments are for the terminal (--help, --version, --check) and never open the
    // window, so they need no display.
    if (argc > 1) {
        return CCommandLine::Run(argc, argv);
    }
    return CZELK_LiteApp::Run(argc, argv);
}
