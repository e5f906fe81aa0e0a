// orla-cli: finds the wireless update adapter, then runs exactly one update of the RV-KT9, as if
// Update had been pressed once in the dialog; or, as asked, lists who is in range, updates one
// accessory after another, sends an image of the user's own, or drives every adapter at once.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/btsnoop.h"
#include "cli/cli_view.h"
#include "cli/console.h"
#include "cli/firmware_check.h"
#include "cli/gang.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/record_upgrade.h"
#include "cli/scan.h"
#include "cli/session.h"
#include "line/database_memory.h"
#include "line/database_platform.h"
#include "line/local_line_memory.h"
#include "line/report_file.h"
#include "link/shown_argument.h"
#include "link/utf8_system.h"
#include "update/adapter_search.h"
#include "update/checksum.h"
#include "update/firmware.h"

using namespace orla;
using namespace orla::cli;

namespace {

// The line's database in front of the machine's memory, opened before any adapter is touched;
// nothing, with the exit status, when orla-cli must end.
std::unique_ptr<line::DatabaseMemory> OpenRecord(const Options& options,
                                                 line::MachineMemory& machine,
                                                 std::uint16_t imageCrc, CliView& view,
                                                 int& exitStatus) {
    // --station was checked with the options; the host name is checked the same way here.
    const std::string station = options.station.value_or(line::HostName());
    if (station.empty()) {
        view.Diagnostic("orla-cli: the system gives no host name: name the station with --station");
        exitStatus = kExitUsage;
        return nullptr;
    }
    if (const auto fault = StationNameFault(station)) {
        view.Diagnostic(
            "orla-cli: the host name cannot name the station in the record, which takes " + *fault +
            ": name the station with --station");
        exitStatus = kExitUsage;
        return nullptr;
    }
    std::string why;
    const std::string spoolFolder = line::RecordSpool::Folder(why);
    if (spoolFolder.empty()) {
        view.Diagnostic("orla-cli: cannot keep a spool for the record: " + why);
        exitStatus = kExitCannotCreate;
        return nullptr;
    }
    auto record = std::make_unique<line::DatabaseMemory>(
        machine, line::RecordSettings{*options.record, station, imageCrc, spoolFolder},
        [&view](const std::string& line) { view.Diagnostic(line); });
    switch (record->Open(why)) {
        case line::DatabaseMemory::Start::Ready:
        case line::DatabaseMemory::Start::Away:
            return record;
        case line::DatabaseMemory::Start::Unusable:
            view.Diagnostic("orla-cli: --record: " + why);
            exitStatus = kExitUsage;
            return nullptr;
        case line::DatabaseMemory::Start::Outgrown:
            view.Diagnostic("orla-cli: " + why);
            exitStatus = kExitCannotCreate;
            return nullptr;
        case line::DatabaseMemory::Start::Refused:
            break;
    }
    view.Diagnostic("orla-cli: the record's database refused the station: " + why);
    exitStatus = kExitCannotCreate;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    UseBinaryOutput();
    SurviveClosedOutput();
    std::string refusal;
    auto arguments = ProgramArguments(argc, argv, refusal);
    if (!arguments) {
        WriteText(stderr, "orla-cli: " + refusal + "\nTry 'orla-cli --help'.\n");
        return kExitUsage;
    }
    std::vector<char*> utf8Argv;
    for (std::string& argument : *arguments)
        utf8Argv.push_back(argument.data());
    utf8Argv.push_back(nullptr);
    int exitStatus = kExitSuccess;
    const auto options =
        ParseOptions(static_cast<int>(arguments->size()), utf8Argv.data(), exitStatus);
    if (!options) return exitStatus;

    // A scan's result is its list of devices on stdout; its log is only a diagnostic there.
    ProgressBoard board(options->scan ? stderr : stdout, stderr, isatty(fileno(stderr)) != 0,
                        TerminalColumns);
    CliView view(board);

    // Everything that can be refused is refused before the adapter is touched.
    if (options->checkFirmware) return CheckFirmware(*options, view);
    if (options->upgradeRecord) return UpgradeRecord(*options, view);
    FirmwareFile firmware;
    std::string signedBy;
    std::span<const std::uint8_t> image = FirmwareImage(kUpdateImageId);
    if (options->firmware) {
        if (!LoadFirmware(*options, view, firmware, signedBy)) return kExitUsage;
        image = firmware.bytes;
    }
    line::ReportFile report;
    if (options->report && !report.Open(*options->report)) {
        // --report given where --record was meant.
        view.Diagnostic("orla-cli: cannot create the report " + WithoutPasswords(*options->report) +
                        ": " + std::strerror(errno));
        return kExitCannotCreate;
    }
    // Made before any adapter is touched: the report may have to be read first.
    std::unique_ptr<line::LocalLineMemory> memory;
    if (!options->scan) {
        std::string why;
        const std::string lockFolder = line::AccessoryLock::Folder(why);
        if (!lockFolder.empty()) {
            memory = line::LocalLineMemory::Open(lockFolder, Crc16Arc(0, image),
                                                 options->report ? &report : nullptr, why);
        }
        if (!memory) {
            view.Diagnostic("orla-cli: " + why);
            return kExitCannotCreate;
        }
    }
    std::unique_ptr<line::DatabaseMemory> record;
    if (options->record) {
        record = OpenRecord(*options, *memory, Crc16Arc(0, image), view, exitStatus);
        if (!record) return exitStatus;
    }
    std::unique_ptr<BtsnoopWriter> hciLog;
    // With --all-adapters each adapter has a log of its own, made once the adapters are known.
    if (options->hciLog && !options->allAdapters) {
        hciLog = std::make_unique<BtsnoopWriter>(*options->hciLog);
        if (!hciLog->IsOpen()) {
            view.Diagnostic("orla-cli: cannot create the HCI log " +
                            WithoutPasswords(*options->hciLog) + ": " + std::strerror(errno));
            return kExitCannotCreate;
        }
    }

    // The log holds the probe's packets as well as the run's.
    hci::PacketTap tap;
    if (hciLog) {
        tap = [&hciLog](hci::Direction direction, std::span<const std::uint8_t> packet) {
            hciLog->Record(direction, packet);
        };
    }

    SerialLink link;
    const auto ports = options->ports.empty() ? DefaultPortList() : options->ports;
    const auto reportOpenFailure = [&view, &options](const std::string& path, OpenError error,
                                                     int code) {
        // Absent default ports are the normal case; only name what the user can act on.
        if (error != OpenError::NotFound || !options->ports.empty()) {
            view.Diagnostic("orla-cli: " + DescribeOpenFailure(path, error, code));
        }
    };
    std::vector<ProbedPort> tried;
    const auto probed = [&tried](const ProbedPort& port) { tried.push_back(port); };
    std::vector<std::string> adapters;
    if (options->allAdapters) {
        // A port named twice is still one adapter.
        std::vector<std::string> distinct;
        for (const auto& path : ports) {
            if (std::find(distinct.begin(), distinct.end(), path) == distinct.end())
                distinct.push_back(path);
        }
        adapters = FindAdapterPorts(link, distinct, reportOpenFailure, hci::kProbeBounds, probed);
    } else if (FindAdapterPort(link, ports, reportOpenFailure, hci::kProbeBounds, tap, probed) !=
               0) {
        adapters.push_back(link.DevicePath());
    }
    if (adapters.empty()) {
        view.Diagnostic("orla-cli: " + DescribeNoAdapter(tried, !options->ports.empty()));
        view.ShowMessage("No <wireless update adapter> found, Application halt");
        return kExitNoAdapter;
    }
    // From here on the first Ctrl-C is the session's to act on; a second one ends it at once.
    CatchInterrupts();

    RunOptions run;
    run.tap = tap;
    run.image = image;
    run.choice.only = options->address;
    run.pace = options->pace;
    run.choice.minRssi = options->minRssi;
    if (options->scan) return ScanAndList(link, view, run);

    SessionSettings settings;
    settings.repeat = options->repeat;
    settings.retries = options->retries;
    settings.run = run;
    settings.imageCrc = Crc16Arc(0, image);
    settings.signedBy = signedBy;
    settings.memory = record ? static_cast<line::LineMemory*>(record.get()) : memory.get();
    PassOverNotes passOvers;
    settings.passOvers = &passOvers;
    if (options->allAdapters) {
        exitStatus = RunOnAllAdapters(adapters, board, view, settings, options->hciLog);
    } else {
        settings.adapter = adapters.front();
        Session session(link, view, std::move(settings));
        exitStatus = session.Run();
    }
    if (record) {
        if (const std::string figures = record->Figures(); !figures.empty()) {
            view.Diagnostic("orla-cli: " + figures);
        }
    }
    return exitStatus;
}
