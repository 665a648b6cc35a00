/*
 * Creates the application object, initializes it and returns its exit code.
 */
#include "app/CRecoverApp.h"

int main(int argc, char** argv) {
    CRecoverApp app(argc, argv);
    app.InitInstance();
    return app.ExitCode();
}
