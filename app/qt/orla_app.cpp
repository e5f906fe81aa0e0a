/*
 * Turns the command line into an exit status, with the dialog in between when one is called for.
 * Arguments are parsed twice: once raw, before Qt exists, to catch help and version, and once in
 * Run, after QApplication has taken out its own options, when usage errors are reported too. Run
 * settles the options before it builds the dialog.
 */
#include "app/qt/orla_app.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QMessageBox>

#include "app/dialog_options.h"
#include "app/qt/orla_dlg.h"

namespace {

// Answers a command line that opens no dialog; nullopt for one that does.
std::optional<int> AnswerOnConsole(const DialogArguments& parsed) {
    switch (parsed.action) {
        case DialogArguments::Action::UsageError:
            std::fprintf(stderr, "orla: %s\nTry 'orla --help'.\n", parsed.error.c_str());
            return kExitUsage;
        case DialogArguments::Action::Help:
            // fputs, since printf would read a percent sign in the usage text as a format.
            std::fputs(DialogUsage("orla").c_str(), stdout);
            return 0;
        case DialogArguments::Action::Version:
            std::printf("orla %s\n", ORLA_VERSION);
            return 0;
        case DialogArguments::Action::Run:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> COrlaApp::AnswerWithoutDisplay(int argc, char** argv) {
    const DialogArguments parsed =
        ParseDialogArguments(std::vector<std::string>(argv + 1, argv + argc));
    // Anything else may hold Qt's own options, which only QApplication takes out.
    if (parsed.action != DialogArguments::Action::Help &&
        parsed.action != DialogArguments::Action::Version) {
        return std::nullopt;
    }
    return AnswerOnConsole(parsed);
}

// argc is a reference because QApplication keeps it and lowers it as it removes its own options;
// it and argv must outlive the application object.
COrlaApp::COrlaApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("orla"));
    setApplicationVersion(QStringLiteral(ORLA_VERSION));
}

int COrlaApp::InitInstance() {
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        // Encoded as QFile encodes file names, so a path among the arguments keeps the form the
        // file system expects.
        arguments.push_back(QFile::encodeName(argument).toStdString());
    }
    return Run(arguments);
}

int COrlaApp::Run(const std::vector<std::string>& arguments) {
    const DialogArguments parsed = ParseDialogArguments(arguments);
    if (const auto status = AnswerOnConsole(parsed)) return *status;

    DialogOptions options;
    const auto refused = TakeDialogArguments(parsed, options, [](const std::string& refusal) {
        // Started from a terminal, the reason stays there after the box is gone.
        std::fprintf(stderr, "orla: %s\n", refusal.c_str());
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kMessageCaption),
                        QString::fromUtf8(refusal), QMessageBox::Ok);
        box.exec();
    });
    if (refused) return *refused;
    COrlaDlg dialog(std::move(options));
    if (dialog.OnInitDialog()) dialog.exec();
    return 0;
}
