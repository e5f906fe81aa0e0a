// orla-cli: finds the wireless update adapter, then runs exactly one update of the RV-KT9, as if
// Update had been pressed once in the dialog.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/btsnoop.h"
#include "cli/cli_view.h"
#include "cli/console.h"
#include "update/adapter_search.h"
#include "update/update_run.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitUpdateFailed = 1;
constexpr int kExitNoAdapter = 2;
constexpr int kExitUsage = 64;
// sysexits.h: an output file cannot be created.
constexpr int kExitCannotCreate = 73;
// What a shell reports for a process that SIGINT ended: 128 + 2.
constexpr int kExitInterrupted = 130;

constexpr char kUsage[] =
    "Usage: orla-cli [--port PATH]... [--hci-log FILE]\n"
    "       orla-cli --help | --version\n"
    "\n"
    "Updates the firmware of an RV-KT9 through the wireless update adapter: finds the\n"
    "adapter, scans for the accessory, connects, sends the built-in image and verifies it.\n"
    "\n"
    "  --port PATH      try this serial port for the adapter; repeat to try several, in order.\n"
    "                   Default: every /dev/ttyACM* then /dev/ttyUSB* device (COM1 to COM31\n"
    "                   on Windows).\n"
    "  --hci-log FILE   write every packet sent and received to FILE (btsnoop, opens in\n"
    "                   Wireshark), for bug reports.\n"
    "  --help           show this help and exit.\n"
    "  --version        show the version and exit.\n"
    "\n"
    "stdout carries the update's log, one line each; stderr carries messages, diagnostics and,\n"
    "on a terminal, a progress bar.\n"
    "\n"
    "Exit status: 0 updated; 1 the update failed; 2 no adapter found, or its port did not\n"
    "open; 64 usage error; 73 the HCI log cannot be created; 130 interrupted (Ctrl-C).\n";

struct Options {
    std::vector<std::string> ports;
    std::optional<std::string> hciLog;
};

// Parses the command line; nullopt (after a message) for help, version or a usage error, with
// the exit status in `exitStatus`.
std::optional<Options> ParseOptions(int argc, char** argv, int& exitStatus) {
    Options options;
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
        if (arg == "--version") {
            std::fprintf(stderr, "orla-cli: --version takes no other arguments\n");
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            if (auto path = value("--port"); path && !path->empty()) {
                options.ports.push_back(*path);
                continue;
            }
            std::fprintf(stderr, "orla-cli: --port needs a path\n");
        } else if ((arg == "--hci-log" || arg.starts_with("--hci-log=")) && options.hciLog) {
            std::fprintf(stderr, "orla-cli: --hci-log given twice\n");
        } else if (arg == "--hci-log" || arg.starts_with("--hci-log=")) {
            if (auto path = value("--hci-log"); path && !path->empty()) {
                options.hciLog = *path;
                continue;
            }
            std::fprintf(stderr, "orla-cli: --hci-log needs a file name\n");
        } else {
            std::fprintf(stderr, "orla-cli: unknown option '%s'\n", arg.c_str());
        }
        std::fputs("Try 'orla-cli --help'.\n", stderr);
        exitStatus = kExitUsage;
        return std::nullopt;
    }
    return options;
}

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

constexpr char kInterruptedAgain[] =
    "\norla-cli: interrupted again: the update did not finish; run it again\n";

// The first Ctrl-C stops the run at its next wait or pause, with the port closed behind it; a
// second one ends the process at once.
extern "C" void OnInterrupt(int) {
    if (!interrupted.exchange(true)) return;
    [[maybe_unused]] const auto written =
        write(STDERR_FILENO, kInterruptedAgain, sizeof kInterruptedAgain - 1);
    _exit(kExitInterrupted);
}

}  // namespace

int main(int argc, char** argv) {
    orla::UseBinaryOutput();
    orla::SurviveClosedOutput();
    int exitStatus = kExitSuccess;
    const auto options = ParseOptions(argc, argv, exitStatus);
    if (!options) return exitStatus;

    orla::CliView view(stdout, stderr, isatty(fileno(stderr)) != 0, orla::TerminalColumns);
    std::unique_ptr<orla::BtsnoopWriter> hciLog;
    if (options->hciLog) {
        hciLog = std::make_unique<orla::BtsnoopWriter>(*options->hciLog);
        if (!hciLog->IsOpen()) {
            view.Diagnostic("orla-cli: cannot create the HCI log " + *options->hciLog + ": " +
                            std::strerror(errno));
            return kExitCannotCreate;
        }
    }

    // The log holds the probe's packets as well as the run's.
    orla::hci::PacketTap tap;
    if (hciLog) {
        tap = [&hciLog](orla::hci::Direction direction, std::span<const std::uint8_t> packet) {
            hciLog->Record(direction, packet);
        };
    }

    orla::SerialLink link;
    const auto ports = options->ports.empty() ? orla::DefaultPortList() : options->ports;
    const auto report = [&view, &options](const std::string& path, orla::OpenError error,
                                          int code) {
        // Absent default ports are the normal case; only name what the user can act on.
        if (error != orla::OpenError::NotFound || !options->ports.empty()) {
            view.Diagnostic("orla-cli: " + orla::DescribeOpenFailure(path, error, code));
        }
    };
    std::vector<orla::ProbedPort> tried;
    const int port = orla::FindAdapterPort(
        link, ports, report, orla::hci::kProbeBounds, tap,
        [&tried](const orla::ProbedPort& probed) { tried.push_back(probed); });
    if (port == 0) {
        view.Diagnostic("orla-cli: " + orla::DescribeNoAdapter(tried, !options->ports.empty()));
        view.ShowMessage("No <wireless update adapter> found, Application halt");
        return kExitNoAdapter;
    }
    // From here on Ctrl-C ends the run at its next wait or pause, with the port closed behind it.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    if (!orla::OpenForUpdate(link, view)) return kExitNoAdapter;

    std::stop_source stop;
    std::jthread watcher([&stop](std::stop_token done) {
        while (!done.stop_requested() && !interrupted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (interrupted) stop.request_stop();
    });

    orla::RunOptions runOptions;
    runOptions.tap = tap;
    orla::UpdateState state;
    const auto outcome = orla::UpdateWorker(
        link, [&link] { link.ClosePort(); }, view, state, runOptions, stop.get_token());
    if (outcome == orla::RunOutcome::Stopped) {
        view.Diagnostic("orla-cli: interrupted: the update did not finish; run it again");
        return kExitInterrupted;
    }
    return outcome == orla::RunOutcome::Succeeded ? kExitSuccess : kExitUpdateFailed;
}
