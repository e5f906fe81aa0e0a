/*
 * Scans through an adapter, either once to print everyone heard or repeatedly to wait for one
 * accessory. Both ways open the port, run ScanForDevices with a callback that closes it, and read
 * the devices from an UpdateState made for that scan. The listing watches for Ctrl-C itself, while
 * the lookout obeys the stop token its caller passes. The lookout also wraps the caller's view so
 * that its scans stay quiet.
 */
#include "cli/scan.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/options.h"
#include "update/device_address.h"
#include "update/hex_text.h"
#include "update/target.h"
#include "update/update_run.h"

namespace orla::cli {
namespace {

// Tells nothing but why the adapter failed.
class AdapterTroubleView : public UpdateView {
  public:
    // Holds only a reference, so the wrapped view must outlive this one.
    explicit AdapterTroubleView(UpdateView& target) : inner(target) {}
    void AppendLog(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void ShowMessage(const std::string&) override {}
    void EnableUpdateButton(bool) override {}
    void ExplainFailure(const FailureCause& cause) override { inner.ExplainFailure(cause); }

  private:
    UpdateView& inner;
};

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
    // The name is appended outside the fixed buffer, so its length cannot cut the line short.
    std::string line = fields + device.name;
    if (device.name != kTargetName) line += "  (not an " + std::string(kTargetName) + ")";
    return line;
}

int ScanAndList(SerialLink& link, CliView& view, const RunOptions& options) {
    if (!OpenForUpdate(link, view)) return kExitNoAdapter;
    std::stop_source stop;
    // Declared after `stop`, so the thread is joined before the stop source it refers to is
    // destroyed.
    const std::jthread watcher = WatchInterrupts([&stop] { stop.request_stop(); });
    UpdateState state;
    const RunOutcome outcome = ScanForDevices(
        link, [&link] { link.ClosePort(); }, view, state, options, stop.get_token());
    // An interrupted scan lists nothing, not even devices it had already heard.
    if (outcome == RunOutcome::Stopped) {
        view.Diagnostic("orla-cli: interrupted: the scan did not finish");
        return kExitInterrupted;
    }
    if (outcome != RunOutcome::Succeeded) return kExitUpdateFailed;
    for (const ScannedDevice& device : state.scanned)
        WriteText(stdout, ScanLine(device) + "\n");
    std::fflush(stdout);
    // Hearing nobody is still a scan that worked: the hint goes to the view and the status stays
    // success.
    if (state.scanned.empty()) {
        view.Diagnostic("orla-cli: no device answered the scan; is the " +
                        std::string(kTargetName) + " switched on and within a few metres?");
    }
    return kExitSuccess;
}

Lookout LookFor(SerialLink& link, UpdateView& view, const RunOptions& options,
                const hci::DeviceAddress& address, std::chrono::seconds within,
                std::stop_token stop) {
    AdapterTroubleView quiet(view);
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto end = std::chrono::steady_clock::now() + within;
    // The time is checked only after a scan, so at least one runs even when `within` is zero. With
    // 30 s, a scan begun at 29 s runs to its end and can still return Seen.
    do {
        if (!OpenForUpdate(link, quiet)) return Lookout::AdapterFailed;
        // Fresh for each pass, so an accessory heard in an earlier scan cannot count for this one.
        UpdateState state;
        const RunOutcome outcome = ScanForDevices(
            link, [&link] { link.ClosePort(); }, quiet, state, options, stop);
        if (outcome == RunOutcome::Stopped) return Lookout::Stopped;
        if (outcome != RunOutcome::Succeeded) return Lookout::AdapterFailed;
        // Heard, but weaker than a station takes it, is not back on this station's table.
        const std::optional<int> minRssi = options.choice.minRssi;
        // Address, name and strength must all match in one entry. With a minimum of -60 dBm, -60
        // and -55 pass and -65 does not; without a minimum, any strength will do.
        const bool seen = std::any_of(state.scanned.begin(), state.scanned.end(),
                                      [&address, minRssi](const ScannedDevice& device) {
                                          return device.address == address &&
                                                 device.name == kTargetName &&
                                                 (!minRssi || device.rssi >= *minRssi);
                                      });
        if (seen) return Lookout::Seen;
    } while (std::chrono::steady_clock::now() < end);
    return Lookout::NotSeen;
}

}  // namespace orla::cli
