#include "app/orla_app.h"

#include <QCommandLineParser>
#include <QFile>

#include "app/orla_dlg.h"

COrlaApp::COrlaApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("orla"));
    setApplicationVersion(QStringLiteral(ORLA_VERSION));
}

int COrlaApp::InitInstance() {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Updates the firmware of the RV-KT9 through the wireless update adapter."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Serial port of the adapter, instead of the USB serial ports present; "
                       "repeat it to try several in order."),
        QStringLiteral("PATH"));
    parser.addOption(portOption);
    parser.process(*this);

    DialogOptions options;
    if (parser.isSet(portOption)) {
        for (const QString& path : parser.values(portOption)) {
            options.ports.push_back(QFile::encodeName(path).toStdString());
        }
    } else {
        options.ports = orla::DefaultPortList();
    }

    COrlaDlg dialog(std::move(options));
    if (dialog.OnInitDialog()) dialog.exec();
    return 0;
}
