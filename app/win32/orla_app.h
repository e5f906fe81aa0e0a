// The application: reads the command line, prepares the common controls and runs the main
// dialog; the application ends when the dialog ends.
#pragma once

class COrlaApp {
  public:
    // Runs the whole application; returns its exit status.
    int InitInstance();
};
