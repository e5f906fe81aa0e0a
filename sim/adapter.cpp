#include "sim/adapter.h"

#include <algorithm>
#include <utility>

#include "sim/events.h"
#include "sim/protocol.h"

namespace orla::sim {

namespace {

// The accessory notifies on a handle of its own that no one subscribes to.
constexpr std::uint16_t kStrayNotificationHandle = 0x0031;

std::vector<std::uint8_t> StrayEvent(StrayKind kind, std::uint16_t connHandle) {
    if (kind == StrayKind::ForeignStatus) return CommandStatus(kTerminateLink, kSuccess);
    const std::uint8_t value[] = {0x00, 0x00};
    return Notification(connHandle, kStrayNotificationHandle, value);
}

bool IsGatt(std::uint16_t opcode) {
    return opcode == kReadUsingCharUuid || opcode == kWriteNoRsp || opcode == kReadCharValue;
}

std::vector<std::uint8_t> Frame(std::span<const std::uint8_t> payload) {
    return ByteWriter()
        .U8(kEventPacket)
        .U8(kVendorEventCode)
        .U8(static_cast<std::uint8_t>(payload.size()))
        .Bytes(payload)
        .Take();
}

}  // namespace

Adapter::Adapter(Scenario chosen, Clock::time_point start)
    : scenario(std::move(chosen)),
      started(start),
      busyDraws(scenario.seed),
      blockDropsDone(scenario.blockDrops.size()),
      timedDropsDone(scenario.timedDrops.size()) {
    for (std::size_t i = 0; i < scenario.devices.size(); ++i)
        accessories.emplace_back(scenario.control, scenario.data, scenario.checksum);
}

bool Adapter::Finished() const {
    return std::any_of(accessories.begin(), accessories.end(),
                       [](const Accessory& accessory) { return accessory.Finished(); });
}

bool Adapter::InRange(std::size_t index, Clock::time_point at) const {
    const Device& device = scenario.devices[index];
    if (device.after && !accessories[*device.after].Finished()) return false;
    if (device.leavesOnFinish && accessories[index].Finished()) return false;
    return at >= started + device.arrive && (!device.leave || at < started + *device.leave);
}

void Adapter::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (vanished) return;
    for (const std::uint8_t byte : bytes) {
        Clock::time_point arrival = now;
        if (scenario.uart) {
            inputLineFree = std::max(inputLineFree, now) + kUartByteTime;
            arrival = inputLineFree;
        }
        input.push_back({arrival, byte, now});
    }
    Advance(now);
}

void Adapter::Advance(Clock::time_point now) {
    while (!vanished) {
        const bool inputDue = !input.empty() && input.front().due <= now;
        const bool timerDue = !timers.empty() && timers.begin()->first <= now;
        if (inputDue && (!timerDue || input.front().due <= timers.begin()->first)) {
            const TimedByte next = input.front();
            input.pop_front();
            TakeInputByte(next);
        } else if (timerDue) {
            auto node = timers.extract(timers.begin());
            answerCut = false;
            node.mapped()(node.key());
        } else {
            break;
        }
    }
}

std::optional<Clock::time_point> Adapter::NextAction() const {
    std::optional<Clock::time_point> next;
    if (!input.empty()) next = input.front().due;
    if (!timers.empty() && (!next || timers.begin()->first < *next)) next = timers.begin()->first;
    return next;
}

std::optional<Clock::time_point> Adapter::NextOutput() const {
    if (output.empty()) return std::nullopt;
    return output.front().due;
}

std::size_t Adapter::TakeOutput(std::span<std::uint8_t> buffer, Clock::time_point now) {
    std::size_t taken = 0;
    while (taken < buffer.size() && !output.empty() && output.front().due <= now) {
        buffer[taken++] = output.front().byte;
        output.pop_front();
    }
    return taken;
}

void Adapter::DiscardDueOutput(Clock::time_point now) {
    while (!output.empty() && output.front().due <= now)
        output.pop_front();
}

void Adapter::Vanish() {
    vanished = true;
    input.clear();
    output.clear();
    timers.clear();
}

Records Adapter::GetRecords() const {
    Records copy = records;
    for (std::size_t i = 0; i < accessories.size(); ++i) {
        const Accessory& accessory = accessories[i];
        copy.accessories.push_back({scenario.devices[i].address, accessory.Image(),
                                    accessory.Transfers(), accessory.Finishes()});
    }
    if (!accessories.empty()) {
        const Accessory& last = accessories[lastLinked.value_or(0)];
        copy.image = last.Image();
        copy.transferBegun = last.TransferBegun();
        copy.finished = last.Finished();
    }
    copy.vanished = vanished;
    return copy;
}

void Adapter::TakeInputByte(const TimedByte& arrived) {
    // Between commands only a command packet type starts something; anything else is skipped.
    if (packet.empty() && arrived.byte != kCommandPacket) {
        ++records.unframedBytes;
        return;
    }
    if (packet.empty()) packetHanded = arrived.handed;
    packet.push_back(arrived.byte);
    if (packet.size() >= kCommandHeader && packet.size() == kCommandHeader + packet[3]) {
        HandleCommand(std::exchange(packet, {}), arrived.due);
    }
}

void Adapter::HandleCommand(std::vector<std::uint8_t> command, Clock::time_point at) {
    const std::uint16_t opcode = ReadU16(command, 1);
    const int sent = ++sentCounts[opcode];
    for (const auto& loss : scenario.lostCommands) {
        if (loss.opcode == opcode && (loss.occurrence == 0 || loss.occurrence == sent)) {
            ++records.commandsLost;
            return;
        }
    }
    currentOpcode = opcode;
    currentOccurrence = ++records.commandCounts[currentOpcode];
    records.commands.push_back({at, command, packetHanded});
    const auto number = static_cast<int>(records.commands.size());
    if (number == scenario.vanishAtCommand) {
        Vanish();
        return;
    }
    if (number == scenario.silentFromCommand) silent = true;
    if (!records.drops.empty()) ++records.commandsAfterDrop;
    if (linkLost && IsGatt(currentOpcode)) ++records.gattAfterDrop;
    answerCut = false;

    const Params params = std::span(command).subspan(kCommandHeader);
    switch (currentOpcode) {
        case kDeviceInit:
            return OnDeviceInit(params, at);
        case kSetParam:
            return OnSetParam(params, at);
        case kDiscoveryRequest:
            return OnDiscoveryRequest(params, at);
        case kDiscoveryCancel:
            return OnDiscoveryCancel(params, at);
        case kEstablishLink:
            return OnEstablishLink(params, at);
        case kTerminateLink:
            return OnTerminateLink(params, at);
        case kReadUsingCharUuid:
            return OnReadUsingCharUuid(params, at);
        case kWriteNoRsp:
            return OnWriteNoRsp(params, at);
        case kReadCharValue:
            return OnReadCharValue(params, at);
        default:
            Accept(kFailure, at);
    }
}

bool Adapter::Accept(std::uint8_t natural, Clock::time_point at) {
    std::uint8_t status = natural;
    for (const auto& override : scenario.statusOverrides) {
        const bool chosen = override.occurrence == 0 || override.occurrence == currentOccurrence ||
                            (override.onward && currentOccurrence > override.occurrence);
        if (override.opcode == currentOpcode && chosen) {
            status = override.status;
            break;
        }
    }
    const std::size_t queued = output.size();
    Emit(CommandStatus(currentOpcode, status), at);
    // The status is the last of what Emit queued, when it queued anything.
    if (output.size() > queued) records.commands.back().answered = output.back().due;
    // A command the adapter could not carry out stays undone whatever status it reports.
    return status == kSuccess && natural == kSuccess;
}

void Adapter::Emit(std::vector<std::uint8_t> payload, Clock::time_point at) {
    if (silent || vanished || answerCut) return;
    const std::uint16_t eventOpcode = ReadU16(payload, 0);
    const int total = ++eventTotal;
    const int ofKind = ++eventCounts[eventOpcode];
    std::uint16_t answered = 0;
    int ofAnswered = 0;
    if (eventOpcode == kCommandStatusEvent) {
        answered = ReadU16(payload, 3);
        ofAnswered = ++statusCounts[answered];
    }
    const auto chosen = [&](const EventMatch& match) {
        const int count = match.opcode == 0             ? total
                          : match.opcode == eventOpcode ? ofKind
                          : match.opcode == answered    ? ofAnswered
                                                        : 0;
        return count > 0 && (match.occurrence == 0 || match.occurrence == count);
    };

    for (const auto& late : scenario.lateEvents) {
        if (chosen(late.event)) outputHeldUntil = std::max(outputHeldUntil, at + late.by);
    }
    for (const auto& interleave : scenario.interleaves) {
        if (chosen(interleave.event))
            Queue(Frame(StrayEvent(interleave.kind, scenario.connHandle)), at);
    }
    for (const auto& garbage : scenario.garbage) {
        if (chosen(garbage.event)) Queue(garbage.bytes, at);
    }
    auto frame = Frame(payload);
    for (const auto& truncation : scenario.truncations) {
        if (chosen(truncation.event)) {
            const auto missing = static_cast<std::size_t>(std::max(truncation.missing, 0));
            frame.resize(frame.size() - std::min(missing, frame.size()));
            answerCut = true;
            break;
        }
    }
    Queue(frame, at);
}

void Adapter::Queue(std::span<const std::uint8_t> bytes, Clock::time_point at) {
    for (const std::uint8_t byte : bytes) {
        Clock::time_point due = std::max(at, outputHeldUntil);
        if (scenario.uart) {
            outputLineFree = std::max(outputLineFree, due) + kUartByteTime;
            due = outputLineFree;
        }
        output.push_back({due, byte});
    }
}

void Adapter::After(Clock::time_point due, std::function<void(Clock::time_point)> action) {
    timers.emplace(due, std::move(action));
}

}  // namespace orla::sim
