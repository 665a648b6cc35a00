/*
 * Builds the application object, initialises it and returns its exit code.
 */
#include "app/win32/CRecoverApp.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
    CRecoverApp app(instance);
    app.InitInstance();
    return app.ExitCode();
}
