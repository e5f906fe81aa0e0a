#include "cli/scan.h"

#include <cstdio>

#include "cli/interrupt.h"
#include "cli/options.h"
#include "update/device_address.h"
#include "update/explain.h"
#include "update/target.h"
#include "update/update_run.h"

namespace orla::cli {
namespace {

constexpr std::uint8_t kPublicAddress = 0;
constexpr std::uint8_t kRandomAddress = 1;

std::string AddressTypeText(std::uint8_t type) {
    if (type == kPublicAddress) return "public";
    if (type == kRandomAddress) return "random";
    return "type " + HexByte(type);
}

}  // namespace

std::string ScanLine(const ScannedDevice& device) {
    char fields[64];
    std::snprintf(fields, sizeof fields, "%s  %-6s  %4d dBm  ", AddressText(device.address).c_str(),
                  AddressTypeText(device.addressType).c_str(), device.rssi);
    std::string line = fields + device.name;
    if (device.name != kTargetName) line += "  (not an " + std::string(kTargetName) + ")";
    return line;
}

int ScanAndList(SerialLink& link, CliView& view, const RunOptions& options) {
    if (!OpenForUpdate(link, view)) return kExitNoAdapter;
    std::stop_source stop;
    const std::jthread watcher = WatchInterrupts([&stop] { stop.request_stop(); });
    UpdateState state;
    const RunOutcome outcome = ScanForDevices(
        link, [&link] { link.ClosePort(); }, view, state, options, stop.get_token());
    if (outcome == RunOutcome::Stopped) {
        view.Diagnostic("orla-cli: interrupted: the scan did not finish");
        return kExitInterrupted;
    }
    if (outcome != RunOutcome::Succeeded) return kExitUpdateFailed;
    for (const ScannedDevice& device : state.scanned)
        std::printf("%s\n", ScanLine(device).c_str());
    std::fflush(stdout);
    if (state.scanned.empty()) {
        view.Diagnostic("orla-cli: no device answered the scan; is the " +
                        std::string(kTargetName) + " switched on and within a few metres?");
    }
    return kExitSuccess;
}

}  // namespace orla::cli
