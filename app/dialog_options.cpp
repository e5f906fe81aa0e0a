/*
 * Turns a command line into the settings a dialog opens with. ParseDialogArguments only sorts the
 * words into a DialogArguments and reads no file; TakeDialogArguments then copies the result into
 * a DialogOptions and, where a firmware file was named, has LoadDialogFirmware read and check it.
 * Errors travel back as text: a parse error in the parsed struct, a refused file as a non-empty
 * string that goes to the caller's callback.
 */
#include "app/dialog_options.h"

#include <cctype>
#include <cstdio>

#include "link/shown_argument.h"
#include "update/firmware_file.h"
#include "update/min_rssi.h"

DialogArguments ParseDialogArguments(const std::vector<std::string>& arguments) {
    DialogArguments parsed;
    // Returns a copy of `parsed`, so options read before the bad one stay filled in beside the
    // error; callers must look at the action first.
    const auto fail = [&parsed](std::string why) {
        parsed.action = DialogArguments::Action::UsageError;
        parsed.error = std::move(why);
        return parsed;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // The value follows as "--name=value" or as the next argument, which is not an option.
        const auto value = [&](const std::string& name) -> std::string {
            // An argument that differs from the bare name is the "=" form: for "--port=COM3" the
            // name has 6 characters, so the value starts at index 7.
            if (arg != name) return arg.substr(name.size() + 1);
            // Only a double dash marks an option here, so "--min-rssi -70" takes "-70" as its
            // value.
            if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
                // Advancing the loop's own index keeps the value from being parsed again as an
                // argument.
                return arguments[++i];
            }
            return {};
        };
        // Parsing goes on after this, so a later mistake still turns the action into a usage
        // error, and the later of --help and --version wins.
        if (arg == "--help" || arg == "-h") {
            parsed.action = DialogArguments::Action::Help;
        } else if (arg == "--version") {
            parsed.action = DialogArguments::Action::Version;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            const std::string path = value("--port");
            if (path.empty()) return fail("--port needs a path");
            parsed.ports.push_back(path);
        } else if (arg == "--firmware" || arg.starts_with("--firmware=")) {
            // An empty value is refused below, so a non-empty name proves that the option was
            // already given.
            if (!parsed.firmware.empty()) return fail("--firmware given twice");
            parsed.firmware = value("--firmware");
            if (parsed.firmware.empty()) return fail("--firmware needs a file name");
        } else if (arg == "--min-rssi" || arg.starts_with("--min-rssi=")) {
            // Tested as an optional, not as a number, because 0 dBm is a valid limit.
            if (parsed.minRssi) return fail("--min-rssi given twice");
            const std::string given = value("--min-rssi");
            if (given.empty()) return fail("--min-rssi needs " + orla::MinRssiRangeText());
            parsed.minRssi = orla::ParseMinRssi(given);
            if (!parsed.minRssi) {
                return fail("--min-rssi takes " + orla::MinRssiRangeText() + "; not '" +
                            orla::WithoutPasswords(given) + "'");
            }
        } else if (arg.starts_with("-")) {
            return fail("unknown option '" + orla::WithoutPasswords(arg) + "'");
        } else {
            return fail("unexpected argument '" + orla::WithoutPasswords(arg) + "'");
        }
    }
    return parsed;
}

std::string LoadDialogFirmware(const std::string& path, DialogOptions& options) {
    orla::FirmwareFile file = orla::ReadFirmwareFile(path);
    if (file.error != orla::FirmwareFileError::None) {
        std::string reason = orla::DescribeFirmwareFileError(path, file);
        // A sentence of its own in the box.
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
        // Nothing has been written to `options` yet, so a refused file leaves them as they were.
        return reason;
    }
    // A note does not stop the load. It is made before the bytes are moved out of `file`, which it
    // is given to read.
    if (const std::string note = orla::TrimmedNote(path, file); !note.empty()) {
        std::fprintf(stderr, "orla: %s\n", note.c_str());
    }
    options.firmware = std::move(file.bytes);
    // The name alone: the folder says nothing about which image it is.
    options.title = std::string(kMainTitle) + " - " + path.substr(path.find_last_of("/\\") + 1);
    return {};
}

std::optional<int> TakeDialogArguments(const DialogArguments& parsed, DialogOptions& options,
                                       const std::function<void(const std::string&)>& refuse) {
    options.ports = parsed.ports;
    options.run.choice.minRssi = parsed.minRssi;
    if (parsed.firmware.empty()) return std::nullopt;
    // An empty string means the file was accepted; the ports and the signal limit are already
    // stored by then, whatever the outcome.
    const std::string refusal = LoadDialogFirmware(parsed.firmware, options);
    if (refusal.empty()) return std::nullopt;
    refuse(refusal);
    return kExitUsage;
}

std::string DialogUsage(const std::string& program) {
    return "Usage: " + program + " [--port PATH]... [--firmware FILE] [--min-rssi DBM]\n" +  //
           "       " + program + " --help | --version\n" +
           "\n"
           "Opens the dialog that updates the firmware of an RV-KT9 through the wireless\n"
           "update adapter.\n"
           "\n"
           "  --port PATH      try this serial port for the adapter; repeat to try several,\n"
           "                   in order. Default: every /dev/ttyACM* then /dev/ttyUSB* device\n"
           "                   (COM1 to COM256 on Windows).\n"
           "  --firmware FILE  send this firmware (raw flash image, or Intel HEX) instead of\n"
           "                   the built-in one; it is checked at start, and the title names\n"
           "                   it.\n"
           "  --min-rssi DBM   take only an RV-KT9 heard at DBM or stronger (-127 to 20), so\n"
           "                   that a bench next to others passes over their accessories.\n"
           "  --help           show this help and exit.\n"
           "  --version        show the version and exit.\n"
           "\n"
           "Exit status: 0 the dialog was closed; 64 usage error, or a firmware file that\n"
           "cannot be sent.\n";
}
