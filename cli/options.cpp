#include "cli/options.h"

#include <cstdio>
#include <functional>

#include "update/device_address.h"

namespace orla::cli {
namespace {

constexpr char kUsage[] =
    "Usage: orla-cli [--port PATH]... [--hci-log FILE] [--address ADDR] [--firmware FILE]\n"
    "                [--repeat] [--report FILE]\n"
    "       orla-cli --scan [--port PATH]... [--hci-log FILE]\n"
    "       orla-cli --help | --version\n"
    "\n"
    "Updates the firmware of an RV-KT9 through the wireless update adapter: finds the\n"
    "adapter, scans for the accessory, connects, sends the built-in image and verifies it.\n"
    "\n"
    "  --port PATH      try this serial port for the adapter; repeat to try several, in order.\n"
    "                   Default: every /dev/ttyACM* then /dev/ttyUSB* device (COM1 to COM256\n"
    "                   on Windows).\n"
    "  --hci-log FILE   write every packet sent and received to FILE (btsnoop, opens in\n"
    "                   Wireshark), for bug reports.\n"
    "  --scan           list every device that answers one whole scan, one line each:\n"
    "                   address, address type, signal strength, name; update nothing.\n"
    "                     orla-cli --scan\n"
    "  --address ADDR   update only the RV-KT9 with this address (as --scan shows it).\n"
    "                     orla-cli --address A0:B1:C2:D3:E4:F5\n"
    "  --firmware FILE  send this flash image instead of the built-in one; its size and\n"
    "                   checksums are shown first.\n"
    "                     orla-cli --firmware RV-KT9-v136.bin\n"
    "  --repeat         production line: update one accessory after another as they come\n"
    "                   into range, each at most once; Ctrl-C ends once the accessory being\n"
    "                   updated is done, a second Ctrl-C at once.\n"
    "                     orla-cli --repeat --port /dev/ttyACM0\n"
    "  --report FILE    append one CSV line per update (time, address, image CRC-16/ARC,\n"
    "                   outcome, seconds) to FILE.\n"
    "                     orla-cli --repeat --report line1.csv\n"
    "  --help           show this help and exit.\n"
    "  --version        show the version and exit.\n"
    "\n"
    "stdout carries the update's log, one line each (with --scan: the devices found);\n"
    "stderr carries messages, diagnostics and, on a terminal, a progress bar.\n"
    "Several orla-cli on one machine, one per adapter, never take the same accessory.\n"
    "\n"
    "Exit status: 0 updated (with --repeat: every accessory updated succeeded; with --scan:\n"
    "the scan completed); 1 the update failed; 2 no adapter found, or its port did not open;\n"
    "64 usage error; 73 an output file cannot be created; 130 interrupted (Ctrl-C).\n";

constexpr char kAddressExample[] = "A0:B1:C2:D3:E4:F5";

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, int& exitStatus) {
    Options options;
    std::optional<std::string> address;
    // Options that take a file or path, given once each.
    const struct {
        const char* name;
        const char* needs;
        std::optional<std::string>* value;
    } once[] = {
        {"--hci-log", "a file name", &options.hciLog},
        {"--address", "an address", &address},
        {"--firmware", "a file name", &options.firmware},
        {"--report", "a file name", &options.report},
    };
    const auto fail = [&exitStatus](const std::string& why) {
        std::fprintf(stderr, "orla-cli: %s\nTry 'orla-cli --help'.\n", why.c_str());
        exitStatus = kExitUsage;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The value follows as "--name=value" or as the next argument, which is not an option.
        const auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
            if (arg == name && i + 1 < argc && argv[i + 1][0] != '-') {
                return std::string(argv[++i]);
            }
            return std::nullopt;
        };
        const auto named = [&arg](const std::string& name) {
            return arg == name || arg.starts_with(name + "=");
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            exitStatus = kExitSuccess;
            return std::nullopt;
        }
        if (arg == "--version" && argc == 2) {
            std::printf("orla-cli %s\n", ORLA_VERSION);
            exitStatus = kExitSuccess;
            return std::nullopt;
        }
        if (arg == "--version") return fail("--version takes no other arguments");
        if (arg == "--scan" || arg == "--repeat") {
            (arg == "--scan" ? options.scan : options.repeat) = true;
            continue;
        }
        if (named("--port")) {
            const auto path = value("--port");
            if (!path || path->empty()) return fail("--port needs a path");
            options.ports.push_back(*path);
            continue;
        }
        bool known = false;
        for (const auto& option : once) {
            if (!named(option.name)) continue;
            if (*option.value) return fail(std::string(option.name) + " given twice");
            auto given = value(option.name);
            if (!given || given->empty()) {
                return fail(std::string(option.name) + " needs " + option.needs);
            }
            *option.value = std::move(given);
            known = true;
            break;
        }
        if (!known) return fail("unknown option '" + arg + "'");
    }
    if (address) {
        options.address = ParseAddress(*address);
        if (!options.address) {
            return fail(
                "--address takes six pairs of hex digits separated by colons, most "
                "significant first, like " +
                std::string(kAddressExample) + "; not '" + *address + "'");
        }
    }
    if (options.scan && (options.address || options.firmware || options.repeat || options.report)) {
        return fail(
            "--scan only lists who is in range; it takes no --address, --firmware, "
            "--repeat or --report");
    }
    return options;
}

}  // namespace orla::cli
