/*
 * Runs the dialog program from its command line to its exit status. InitInstance parses the
 * options, settles the list of ports, and opens the dialog only if its start-up step succeeds.
 */
#include "app/orla_app.h"

#include <cstdio>

#include <QCommandLineParser>
#include <QFile>

#include "app/orla_dlg.h"

namespace {

constexpr int kExitUsage = 64;

}  // namespace

COrlaApp::COrlaApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("orla"));
    setApplicationVersion(QStringLiteral(ORLA_VERSION));
}

int COrlaApp::InitInstance() {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Updates the firmware of the RV-KT9 through the wireless update adapter."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serial port of the adapter, instead of the USB serial ports present; "
                       "repeat it to try several in order."),
        QStringLiteral("PATH"));
    parser.addOption(portOption);
    // A usage error ends with the same status as orla-cli's.
    if (!parser.parse(arguments()) || !parser.positionalArguments().isEmpty()) {
        // The parser reports no error of its own for a stray word, so an empty error text here
        // means that a positional argument was the cause.
        const QString why = parser.errorText().isEmpty()
                                ? QStringLiteral("unexpected argument '%1'")
                                      .arg(parser.positionalArguments().value(0))
                                : parser.errorText();
        std::fprintf(stderr, "orla: %s\nTry 'orla --help'.\n", qPrintable(why));
        return kExitUsage;
    }
    // showHelp and showVersion end the process themselves, so no adapter is searched for after
    // either.
    if (parser.isSet(helpOption)) parser.showHelp(0);
    if (parser.isSet(versionOption)) parser.showVersion();

    DialogOptions options;
    if (parser.isSet(portOption)) {
        for (const QString& path : parser.values(portOption)) {
            options.ports.push_back(QFile::encodeName(path).toStdString());
        }
    } else {
        options.ports = orla::DefaultPortList();
    }

    COrlaDlg dialog(std::move(options));
    // OnInitDialog searches for the adapter and tells the user when there is none; the window is
    // then never run, yet the exit status is still 0.
    if (dialog.OnInitDialog()) dialog.exec();
    return 0;
}
