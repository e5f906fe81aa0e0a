// The application: reads the command line, then probes for the adapter and runs the main
// dialog, and ends when the dialog ends.
#pragma once

#include <QApplication>

class COrlaApp : public QApplication {
    Q_OBJECT

  public:
    COrlaApp(int& argc, char** argv);

    // Runs the whole application; returns its exit status.
    int InitInstance();
};
