#include "app/qt/orla_app.h"

int main(int argc, char** argv) {
    COrlaApp app(argc, argv);
    return app.InitInstance();
}
