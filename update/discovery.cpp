// Discovery: the adapter scans, each scan response's name is compared with the target's, and
// the scan is cancelled as soon as the target has been seen.
#include <algorithm>
#include <optional>

#include "hci/commands.h"
#include "update/device_address.h"
#include "update/device_name.h"
#include "update/stages.h"
#include "update/target.h"

namespace orla {
namespace {

// Scan events queue up in the driver meanwhile and are read afterwards in their order.
constexpr double kPauseBeforeCollecting = 0.2;
constexpr double kPauseBeforeCancel = 0.3;

// The result of a scan that has ended: both a scan that ran out and a cancelled one are fine;
// another status stays in the event for the explanation.
hci::WaitResult DiscoveryDoneResult(std::uint8_t status) {
    return status == hci::kSuccess || status == hci::kBleGapUserCanceled
               ? hci::WaitResult::Ok
               : hci::WaitResult::StatusFailed;
}

}  // namespace

bool UpdateStages::DiscoverDevice() {
    view.AppendLog("Device discovering......");
    hci::WaitResult result =
        hci::SendAndWaitStatus(channel, state.rxEvent, hci::GapDeviceDiscoveryRequest());
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Device discovery request fail");
        Explain("scan request", WhyWait(result, channel.bounds.commandStatus.time));
        return false;
    }
    if (!Pause(kPauseBeforeCollecting)) return false;
    result = CollectDiscoveryResults();
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Wait device discovery request done fail");
        Explain("scan", WhyWait(result, channel.bounds.discovery.time));
        return false;
    }
    view.AppendLog("    Device discovery success");
    return true;
}

hci::WaitResult UpdateStages::CollectDiscoveryResults() {
    state.deviceCount = 0;
    state.scanned.clear();
    passedOver = 0;
    heardTooWeak = 0;
    const Deadline deadline = Clock::now() + channel.bounds.discovery.time;
    for (;;) {
        switch (hci::ReadEvent(channel, state.rxEvent, deadline)) {
            case hci::ReadOutcome::HeaderShort:
                return hci::WaitResult::HeaderShort;
            case hci::ReadOutcome::PayloadShort:
                return hci::WaitResult::PayloadShort;
            case hci::ReadOutcome::EventRead:
                break;
        }
        const hci::EventBuffer& event = state.rxEvent;
        const auto status = event.Status();
        if (event.Is(hci::kDeviceDiscoveryDoneEvent) && status) {
            return DiscoveryDoneResult(*status);
        }
        if (event.Is(hci::kDeviceInformationEvent) &&
            event.Byte(hci::field::kInfoEventType) == hci::kScanResponse &&
            event.Byte(hci::field::kInfoDataLength)) {
            // A scan that ran out just before a cancel: its end came while the cancel's
            // answer was awaited, and no other end will follow.
            if (const std::optional<hci::WaitResult> ended = HandleScanResponse()) return *ended;
        }
    }
}

std::optional<hci::WaitResult> UpdateStages::HandleScanResponse() {
    const hci::EventBuffer& event = state.rxEvent;
    const std::size_t announced = *event.Byte(hci::field::kInfoDataLength);
    const std::size_t present = event.arrived - std::min(event.arrived, hci::field::kInfoData);
    const auto data = event.Payload().subspan(hci::field::kInfoData, std::min(announced, present));

    // The name is the first advertising-data structure, whatever its type: its length byte, its
    // type byte, then length - 1 bytes, cut to what arrived and to what a table entry holds.
    const std::uint8_t structureLength = data.empty() ? 0 : data[0];
    const std::size_t nameStart = 2;
    const std::size_t available = data.size() > nameStart ? data.size() - nameStart : 0;
    const std::size_t nameLength = std::min(
        {structureLength > 0 ? std::size_t{structureLength} - 1 : 0, available, kMaxNameBytes});
    auto name = data.subspan(std::min(nameStart, data.size()), nameLength);
    // A name ends at its first 0 byte.
    name =
        name.first(static_cast<std::size_t>(std::find(name.begin(), name.end(), 0) - name.begin()));
    const std::string shown = DecodeDeviceName(name);
    hci::DeviceAddress address{};
    const auto addressBytes = *event.Bytes(hci::field::kInfoAddress, hci::kAddressSize);
    std::copy(addressBytes.begin(), addressBytes.end(), address.begin());
    const int rssi = static_cast<std::int8_t>(*event.Byte(hci::field::kInfoRssi));
    NoteScanned(event, address, shown);

    std::optional<hci::WaitResult> scanEnded;
    hci::EventBuffer scanEnd;
    // Why an RV-KT9 that answered is not taken, when it is not.
    std::optional<std::string> refused;
    // A full table still shows the response, but has no room to keep it.
    if (state.deviceCount < kDeviceTableSize) {
        const std::size_t entry = state.deviceCount;
        auto& stored = state.deviceTable.deviceName[entry];
        stored[0] = structureLength;
        std::copy(name.begin(), name.end(), stored.begin() + 1);
        stored[1 + name.size()] = 0;
        state.deviceTable.deviceAddress[entry] = address;

        std::string why;
        if (shown == kTargetName && Takes(address, rssi, why)) {
            ++state.deviceCount;
            if (!Pause(kPauseBeforeCancel)) return hci::WaitResult::HeaderShort;
            const hci::WaitResult cancel = hci::SendAndWaitStatus(
                channel, state.rxEvent, hci::GapDeviceDiscoveryCancel(),
                [&scanEnded, &scanEnd](const hci::EventBuffer& dropped) {
                    const auto status = dropped.Status();
                    if (dropped.Is(hci::kDeviceDiscoveryDoneEvent) && status) {
                        scanEnded = DiscoveryDoneResult(*status);
                        scanEnd = dropped;
                    }
                });
            if (cancel != hci::WaitResult::Ok) view.AppendLog("    Discovery cancel fail");
            // The scan's failing end, not the cancel's answer, is what explains the scan.
            if (scanEnded == hci::WaitResult::StatusFailed) state.rxEvent = scanEnd;
        } else if (shown == kTargetName && !choice.listOnly) {
            refused = why;
        }
    }
    view.AppendLog("    Found 1 wireless device   :    " + shown);
    // Said after the device's own line, which it explains.
    if (refused) {
        view.ExplainPassOver("passed over " + shown + " " + AddressText(address) + ": " + *refused);
    }
    return scanEnded;
}

bool UpdateStages::Takes(const hci::DeviceAddress& address, int rssi, std::string& why) {
    if (choice.listOnly) return false;
    if (choice.only && address != *choice.only) {
        why = "only " + AddressText(*choice.only) + " is to be updated";
    } else if (choice.minRssi && rssi < *choice.minRssi) {
        // Before the claim: no lock is taken on an accessory this station will not update.
        why = "heard at " + std::to_string(rssi) + " dBm, below --min-rssi " +
              std::to_string(*choice.minRssi);
        ++heardTooWeak;
    } else if (state.deviceCount > 0 || !choice.claim || choice.claim(address, why)) {
        // Only the first one taken is connected to; later ones are counted as they always were.
        return true;
    }
    ++passedOver;
    return false;
}

void UpdateStages::NoteScanned(const hci::EventBuffer& event, const hci::DeviceAddress& address,
                               const std::string& name) {
    auto& scanned = state.scanned;
    auto known = std::find_if(scanned.begin(), scanned.end(),
                              [&address](const ScannedDevice& d) { return d.address == address; });
    if (known == scanned.end()) {
        if (scanned.size() >= kDeviceTableSize) return;
        known = scanned.emplace(scanned.end());
    }
    known->address = address;
    known->addressType = *event.Byte(hci::field::kInfoAddressType);
    known->rssi = static_cast<std::int8_t>(*event.Byte(hci::field::kInfoRssi));
    known->name = name;
}

}  // namespace orla
