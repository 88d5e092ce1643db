#include "app/CZELK_LiteApp.h"

int main(int argc, char** argv) {
    CZELK_LiteApp app(argc, argv);
    app.InitInstance();
    return app.ExitCode();
}
