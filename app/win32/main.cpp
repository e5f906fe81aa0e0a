/*
 * Runs the application object; its status becomes the process's exit code.
 */
#include <windows.h>

#include "app/win32/orla_app.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    COrlaApp app;
    return app.InitInstance();
}
