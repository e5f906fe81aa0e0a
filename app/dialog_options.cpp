#include "app/dialog_options.h"

DialogArguments ParseDialogArguments(const std::vector<std::string>& arguments) {
    DialogArguments parsed;
    const auto fail = [&parsed](std::string why) {
        parsed.action = DialogArguments::Action::UsageError;
        parsed.error = std::move(why);
        return parsed;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            parsed.action = DialogArguments::Action::Help;
        } else if (arg == "--version") {
            parsed.action = DialogArguments::Action::Version;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            std::string path;
            if (arg != "--port") {
                path = arg.substr(std::string("--port=").size());
            } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
                path = arguments[++i];
            }
            if (path.empty()) return fail("--port needs a path");
            parsed.ports.push_back(path);
        } else if (arg.starts_with("-")) {
            return fail("unknown option '" + arg + "'");
        } else {
            return fail("unexpected argument '" + arg + "'");
        }
    }
    return parsed;
}

std::string DialogUsage(const std::string& program) {
    return "Usage: " + program + " [--port PATH]...\n" +  //
           "       " + program + " --help | --version\n" +
           "\n"
           "Opens the dialog that updates the firmware of an RV-KT9 through the wireless\n"
           "update adapter.\n"
           "\n"
           "  --port PATH   try this serial port for the adapter; repeat to try several, in\n"
           "                order. Default: every /dev/ttyACM* then /dev/ttyUSB* device (COM1\n"
           "                to COM256 on Windows).\n"
           "  --help        show this help and exit.\n"
           "  --version     show the version and exit.\n"
           "\n"
           "Exit status: 0 the dialog was closed; 64 usage error.\n";
}
