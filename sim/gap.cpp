// The adapter's GAP commands: initialisation, parameters, discovery and links.
#include <algorithm>
#include <array>
#include <string>

#include "sim/adapter.h"
#include "sim/events.h"
#include "sim/protocol.h"

namespace orla::sim {

namespace {

// Role, scan response limit, two 16-byte keys and 4 more bytes that OnDeviceInit leaves unread: 1
// + 1 + 32 + 4.
constexpr std::size_t kDeviceInitLength = 38;
constexpr std::size_t kSetParamLength = 3;
constexpr std::size_t kDiscoveryRequestLength = 3;
constexpr std::size_t kEstablishLinkLength = 9;
constexpr std::size_t kTerminateLinkLength = 3;
constexpr std::uint8_t kCentralRole = 0x08;
constexpr std::uint8_t kDiscoverAll = 0x03;
// A terminate naming this handle cancels a connection still being made.
constexpr std::uint16_t kPendingLinkHandle = 0xFFFE;
constexpr std::uint8_t kLocalHostTerminated = 0x16;
// Termination reason when the peer stops answering within the supervision timeout, as one
// carried out of range does.
constexpr std::uint8_t kConnectionTimeout = 0x08;

// A small adapter's controller buffers.
constexpr std::uint16_t kDataPacketLength = 27;
constexpr std::uint8_t kDataPackets = 4;
// Keys the stack makes up when the host passes zeros.
constexpr std::array<std::uint8_t, 16> kGeneratedIrk{
    0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x48, 0xB6, 0x1F, 0x70, 0xD9, 0x23, 0x8E, 0x65, 0xAC, 0x14, 0xF3};
constexpr std::array<std::uint8_t, 16> kGeneratedCsrk{
    0xC5, 0x2E, 0x97, 0x60, 0x1B, 0xF4, 0x83, 0x5A, 0x0D, 0xB8, 0x46, 0xE1, 0x7C, 0x39, 0xA2, 0x58};

// Connection parameters as GAP_SetParam names them, with the stack's defaults.
constexpr std::uint8_t kConnIntervalMinParam = 0x15;
constexpr std::uint8_t kSupervisionTimeoutParam = 0x19;
constexpr std::uint8_t kLatencyParam = 0x1A;
constexpr std::uint16_t kDefaultConnInterval = 80;
constexpr std::uint16_t kDefaultSupervisionTimeout = 2000;
constexpr std::uint16_t kDefaultLatency = 0;
constexpr std::uint8_t kClockAccuracy = 0x00;

// The adapter's own advertising-data flags of a peripheral: LE general discoverable, no BR/EDR.
constexpr std::uint8_t kAdvertData[] = {0x02, 0x01, 0x06};
constexpr std::uint8_t kCompleteLocalName = 0x09;
// The most name bytes that fit one GAP_DeviceInformation with its structure header.
constexpr std::size_t kMaxNameBytes = kMaxEventPayload - 13 - 2;

// Returns a view, not a copy, so the array or params it points to must outlive the use of the
// result.
std::span<const std::uint8_t, 16> KeyOrGenerated(std::span<const std::uint8_t, 16> given,
                                                 const std::array<std::uint8_t, 16>& generated) {
    const bool zero = std::all_of(given.begin(), given.end(), [](auto b) { return b == 0; });
    return zero ? std::span<const std::uint8_t, 16>(generated) : given;
}

// The length byte counts the type byte too, so a 5-byte name gives 6. Response data set in the
// scenario is used as it stands, without this header.
std::vector<std::uint8_t> ResponseData(const Device& device) {
    if (device.responseData) return *device.responseData;
    const std::string name = device.name.substr(0, kMaxNameBytes);
    return ByteWriter()
        .U8(static_cast<std::uint8_t>(1 + name.size()))
        .U8(kCompleteLocalName)
        .Bytes(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()))
        .Take();
}

}  // namespace

std::uint8_t Adapter::CentralReady() const {
    return initialised && (role & kCentralRole) != 0 ? kSuccess : kIncorrectMode;
}

void Adapter::OnDeviceInit(Params params, Clock::time_point at) {
    if (!Accept(params.size() == kDeviceInitLength ? kSuccess : kInvalidParameter, at)) return;
    // A new init ends whatever the adapter was doing; it may come at any time.
    scanning = false;
    // Timers armed by an earlier scan find a newer generation here and do nothing. The host gets
    // no discovery or link event for what is ended here.
    ++scanGeneration;
    linkPending = false;
    linkedDevice.reset();
    role = params[0];
    maxScanResponses = params[1];
    // After a failing init status CentralReady keeps refusing scans and links, though the event
    // below is still sent.
    initialised = scenario.initDoneStatus == kSuccess;
    const InitDoneFields fields{
        scenario.adapterAddress,
        kDataPacketLength,
        kDataPackets,
        KeyOrGenerated(params.subspan(2).first<16>(), kGeneratedIrk),
        KeyOrGenerated(params.subspan(18).first<16>(), kGeneratedCsrk),
    };
    Emit(DeviceInitDone(scenario.initDoneStatus, fields), at);
}

void Adapter::OnSetParam(Params params, Clock::time_point at) {
    if (!Accept(params.size() == kSetParamLength ? kSuccess : kInvalidParameter, at)) return;
    // Any parameter id is stored. OnEstablishLink looks up three of them, so a change counts from
    // the next link on, and a later init leaves it in place.
    gapParams[params[0]] = ReadU16(params, 1);
}

void Adapter::OnDiscoveryRequest(Params params, Clock::time_point at) {
    std::uint8_t natural = params.size() != kDiscoveryRequestLength || params[0] > kDiscoverAll
                               ? kInvalidParameter
                               : CentralReady();
    if (natural == kSuccess && scanning) natural = kAlreadyInMode;
    if (!Accept(natural, at)) return;
    scanning = true;
    activeScan = params[1] != 0;
    recorded.clear();
    // Tells this scan's timers from older ones: a timer armed under generation 1 finds 2 here once
    // the next scan has begun, and does nothing.
    const unsigned generation = ++scanGeneration;
    for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
        // A device reports once it is in range, or not at all in this scan.
        const Device& device = scenario.devices[i];
        // In a scan begun 10 s after the start, with a delay of 0.1 s, a device arriving at 5 s is
        // reported at 10.1 s and one arriving at 12 s at 12 s.
        const auto due = std::max(at + device.delay, started + device.arrive);
        if (due <= at) {
            ReportDevice(i, generation, at);
        } else {
            After(due, [this, i, generation](auto when) { ReportDevice(i, generation, when); });
        }
    }
    After(at + scenario.scanTime, [this, generation](auto due) {
        if (scanning && generation == scanGeneration) EndScan(kSuccess, true, due);
    });
}

// Runs at once or from a timer, so it checks again that its scan is still on and that the device
// has not left or been linked since.
void Adapter::ReportDevice(std::size_t index, unsigned generation, Clock::time_point at) {
    // A peripheral that is connected no longer advertises.
    if (!scanning || generation != scanGeneration || linkedDevice == index) return;
    const Device& device = scenario.devices[index];
    if (!InRange(index, at)) return;
    Emit(DeviceInformation(device.advertType, device, kAdvertData), at);
    // The limit holds back the scan response as well as the list entry: with a limit of 2, a third
    // device still has its advertisement sent but nothing more. A limit of 0 leaves the final list
    // empty.
    if (recorded.size() >= maxScanResponses) return;
    recorded.push_back(index);
    // A passive scan sends no scan requests, so no scan responses come back.
    if (activeScan) Emit(DeviceInformation(device.responseType, device, ResponseData(device)), at);
}

void Adapter::EndScan(std::uint8_t status, bool withDevices, Clock::time_point at) {
    // Clearing the flag also silences this scan's remaining timers, which stay queued.
    scanning = false;
    std::vector<FoundDevice> found;
    if (withDevices) {
        for (const std::size_t index : recorded) {
            const Device& device = scenario.devices[index];
            found.push_back({device.advertType, device.addressType, device.address});
        }
    }
    Emit(DiscoveryDone(scenario.discoveryDoneStatus.value_or(status), found), at);
}

void Adapter::OnDiscoveryCancel(Params params, Clock::time_point at) {
    if (!params.empty()) {
        Accept(kInvalidParameter, at);
        return;
    }
    // The scan ends just ahead of the cancel, so the host gets the discovery event first and then,
    // as nothing is scanning any more, kIncorrectMode as the natural status.
    if (scanning && scenario.scanEndsBeforeCancel) EndScan(kSuccess, true, at);
    if (!Accept(scanning ? kSuccess : kIncorrectMode, at)) return;
    // A cancelled scan reports an empty list, whatever was recorded.
    EndScan(kUserCanceled, false, at);
}

void Adapter::OnEstablishLink(Params params, Clock::time_point at) {
    std::uint8_t natural =
        params.size() != kEstablishLinkLength ? kInvalidParameter : CentralReady();
    if (natural == kSuccess && scanning) natural = kNotReady;
    if (natural == kSuccess && linkPending) natural = kAlreadyInMode;
    if (!Accept(natural, at)) return;
    const std::uint8_t addressType = params[2];
    Address address;
    std::copy_n(params.begin() + 3, address.size(), address.begin());
    const auto& devices = scenario.devices;
    // Address and address type must both match, with the device in range at this moment; the
    // pointer difference gives its index.
    const auto peer = std::find_if(devices.begin(), devices.end(), [&](const Device& device) {
        return device.address == address && device.addressType == addressType &&
               InRange(static_cast<std::size_t>(&device - devices.data()), at);
    });
    // With the peer absent, or a link already up, the adapter waits for ever.
    if (peer == devices.end() || linkedDevice) {
        // No timer is armed, so a peer arriving later does not complete the link; a new init or a
        // terminate naming kPendingLinkHandle clears the flag.
        linkPending = true;
        return;
    }
    const auto Param = [this](std::uint8_t id, std::uint16_t fallback) {
        const auto found = gapParams.find(id);
        return found == gapParams.end() ? fallback : found->second;
    };
    const LinkFields fields{
        peer->addressType,
        peer->address,
        scenario.connHandle,
        Param(kConnIntervalMinParam, kDefaultConnInterval),
        Param(kLatencyParam, kDefaultLatency),
        Param(kSupervisionTimeoutParam, kDefaultSupervisionTimeout),
        kClockAccuracy,
        scenario.linkRoleByte,
        role,
    };
    // A failing link status still sends the event, but leaves no link and arms no drops.
    if (scenario.linkStatus == kSuccess) {
        linkedDevice = static_cast<std::size_t>(peer - devices.begin());
        // Kept when the link ends, so that OnWriteNoRsp can go on counting blocks sent after a
        // drop.
        lastLinked = linkedDevice;
        linkLost = false;
        records.linkedAddress = peer->address;
        WatchLink(*linkedDevice, at);
    }
    Emit(LinkEstablished(scenario.linkStatus, fields), at);
}

void Adapter::WatchLink(std::size_t device, Clock::time_point at) {
    // Keeps an old link's timers off a new one. Take a drop set 5 s after linking, a link made at
    // 0 s and ended at 2 s, and another made at 3 s: the timer at 5 s finds a newer generation and
    // does nothing, and the one at 8 s drops the link.
    const unsigned generation = ++linkGeneration;
    const auto stillUp = [this, generation] {
        return linkedDevice && generation == linkGeneration;
    };
    for (std::size_t i = 0; i < scenario.timedDrops.size(); ++i) {
        After(at + scenario.timedDrops[i].afterLink, [this, i, stillUp](auto due) {
            // Each timed drop happens once in the whole run. It is marked done only when it hits a
            // live link, so a link that ended early leaves it for the next.
            if (timedDropsDone[i] || !stillUp()) return;
            timedDropsDone[i] = true;
            DropLink(scenario.timedDrops[i].reason, due);
        });
    }
    // A link is made only in range, so the device leaves after this.
    if (const auto leave = scenario.devices[device].leave) {
        After(started + *leave, [this, stillUp](auto due) {
            if (stillUp()) DropLink(kConnectionTimeout, due);
        });
    }
}

void Adapter::DropLink(std::uint8_t reason, Clock::time_point at) {
    linkedDevice.reset();
    linkLost = true;
    // The command count places the drop within the command list; the two counters below start
    // again with each drop.
    records.drops.push_back({records.commands.size(), at - started, reason});
    records.commandsAfterDrop = 0;
    records.gattAfterDrop = 0;
    Emit(LinkTerminated(scenario.connHandle, reason), at);
}

void Adapter::OnTerminateLink(Params params, Clock::time_point at) {
    if (params.size() != kTerminateLinkLength) {
        Accept(kInvalidParameter, at);
        return;
    }
    const std::uint16_t handle = ReadU16(params, 0);
    if (handle == kPendingLinkHandle) {
        if (Accept(linkPending ? kSuccess : kIncorrectMode, at)) linkPending = false;
        return;
    }
    if (!Accept(linkedDevice && handle == scenario.connHandle ? kSuccess : kNotConnected, at))
        return;
    // linkLost stays as it was, since the host asked for this end.
    linkedDevice.reset();
    Emit(LinkTerminated(handle, kLocalHostTerminated), at);
}

}  // namespace orla::sim
