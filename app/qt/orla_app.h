// The application: reads the command line, then probes for the adapter and runs the main
// dialog, and ends when the dialog ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QApplication>

class COrlaApp : public QApplication {
    Q_OBJECT

  public:
    COrlaApp(int& argc, char** argv);

    // The exit status for --help and --version, which are answered on the console before Qt
    // looks for a display; nullopt for every other command line.
    static std::optional<int> AnswerWithoutDisplay(int argc, char** argv);

    // Runs the whole application; returns its exit status.
    int InitInstance();

    // What InitInstance does with the arguments after the program's name.
    static int Run(const std::vector<std::string>& arguments);
};
