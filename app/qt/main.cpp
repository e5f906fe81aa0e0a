/*
 * Tries the console answers first, since constructing the application needs a display.
 */
#include "app/qt/orla_app.h"

int main(int argc, char** argv) {
    if (const auto status = COrlaApp::AnswerWithoutDisplay(argc, argv)) return *status;
    COrlaApp app(argc, argv);
    return app.InitInstance();
}
