#include "hci/waits.h"

#include "hci/commands.h"
#include "hci/pause.h"

#include <algorithm>
#include <array>
#include <optional>

namespace orla::hci {
namespace {

// A sleep wakes a little late (the timer's slack, the scheduler); the last stretch before the
// deadline is spun instead, so that a pause ends close to it.
constexpr auto kSpinBeforeDeadline = std::chrono::microseconds(200);
// Sleeps are sliced so that a stop request, looked at between them, ends a pause within a few
// milliseconds; waking 200 times a second costs nothing measurable.
constexpr auto kLongestSleep = std::chrono::milliseconds(5);

// ATT and GATT commands go over the link; the adapter answers them "not connected" once it is
// gone.
constexpr std::uint8_t kLinkCommandGroup = 0xFD;
// An event that began to arrive as a watched pause ended is read whole within this time: the
// longest takes about 45 ms at 57600 baud.
constexpr auto kEventTail = std::chrono::milliseconds(100);
// Events kept from a watched pause; more than this in one pause is an adapter gone mad, and the
// oldest (the answer to the command sent before the pause) matter most.
constexpr std::size_t kMaxEventsAhead = 256;

// True when the event tells that the watched link is gone; the loss is kept in the channel.
bool NotesLinkLoss(Channel& channel, const EventBuffer& e) {
    if (!channel.link) return false;
    const auto reason = e.Byte(field::kEndReason);
    if (e.Is(kLinkTerminatedEvent) && reason && e.Word(field::kEndedConnHandle) == channel.link) {
        channel.lost = LinkLoss{true, *reason};
        return true;
    }
    const auto answered = e.Word(field::kAnsweredOpcode);
    if (e.Is(kCommandStatusEvent) && e.Status() == kBleNotConnected && answered &&
        (*answered >> 8) == kLinkCommandGroup) {
        channel.lost = LinkLoss{};
        return true;
    }
    return false;
}

// Reads one event whose first `have` header bytes are already in `header`.
ReadOutcome ReadEventFrom(Channel& channel, EventBuffer& event,
                          std::array<std::uint8_t, kEventHeaderSize>& header, std::size_t have,
                          Deadline deadline) {
    event.length = 0;
    event.arrived = 0;
    const auto missing = std::span(header).subspan(have);
    if (channel.stream.Read(missing, deadline, channel.stop) < missing.size()) {
        channel.stream.DiscardInput();
        return ReadOutcome::HeaderShort;
    }
    // Hunt for the start of an event; the deadline bounds the hunt like any other read.
    while (header[0] != kEventPacket || header[1] != kVendorSpecificEvent) {
        header[0] = header[1];
        header[1] = header[2];
        if (channel.stream.Read(std::span(header).last(1), deadline, channel.stop) == 0) {
            channel.stream.DiscardInput();
            return ReadOutcome::HeaderShort;
        }
    }
    event.packetType = header[0];
    event.eventCode = header[1];
    event.length = header[2];
    const std::span<std::uint8_t> body(event.payload.data(), event.length);
    event.arrived = channel.stream.Read(body, deadline, channel.stop);
    if (event.arrived < event.length) {
        channel.stream.DiscardInput();
        return ReadOutcome::PayloadShort;
    }
    if (channel.tap) {
        std::array<std::uint8_t, kEventHeaderSize + kMaxPayload> packet{};
        std::copy(header.begin(), header.end(), packet.begin());
        std::copy(body.begin(), body.end(), packet.begin() + kEventHeaderSize);
        channel.tap(Direction::Received, std::span(packet).first(kEventHeaderSize + body.size()));
    }
    return ReadOutcome::EventRead;
}

// Forgets the debts whose time is up: their commands never reached the adapter.
void ForgetLostStatuses(Channel& channel) {
    const Deadline now = Clock::now();
    std::erase_if(channel.owed, [now](const OwedStatus& debt) { return debt.until < now; });
}

// Whether a command status for `opcode` pays what an earlier send of it still owed; the oldest
// such debt is then settled.
bool PaysOwedStatus(Channel& channel, std::uint16_t opcode) {
    ForgetLostStatuses(channel);
    const auto debt = std::find_if(channel.owed.begin(), channel.owed.end(),
                                   [opcode](const OwedStatus& d) { return d.opcode == opcode; });
    if (debt == channel.owed.end()) return false;
    channel.owed.erase(debt);
    return true;
}

// A command status that no wait took still pays what its command owed.
void PayDroppedStatus(Channel& channel, const EventBuffer& e) {
    const auto answered = e.Word(field::kAnsweredOpcode);
    if (e.Is(kCommandStatusEvent) && e.Status() && answered) PaysOwedStatus(channel, *answered);
}

WaitResult StatusResult(std::uint8_t status) {
    return status == kSuccess ? WaitResult::Ok : WaitResult::StatusFailed;
}

// Reads events until `accept` gives a result for one of them, a read comes back short, or the
// bound runs out. Events that are not accepted are dropped.
template <typename Accept>
WaitResult WaitFor(Channel& channel, EventBuffer& event, const WaitBound& bound, Accept accept,
                   const DroppedEventHook& onDropped = {}, Deadline notAfter = kNoDeadline) {
    if (channel.lost) return WaitResult::LinkLost;
    const Deadline deadline = std::min(Clock::now() + bound.time, notAfter);
    int dropped = 0;
    while (dropped < bound.maxDropped) {
        switch (ReadEvent(channel, event, deadline)) {
            case ReadOutcome::HeaderShort:
                return WaitResult::HeaderShort;
            case ReadOutcome::PayloadShort:
                return WaitResult::PayloadShort;
            case ReadOutcome::EventRead:
                if (NotesLinkLoss(channel, event)) return WaitResult::LinkLost;
                if (const std::optional<WaitResult> result = accept(event)) return *result;
                PayDroppedStatus(channel, event);
                if (onDropped) onDropped(event);
                break;
        }
        ++dropped;
    }
    return WaitResult::HeaderShort;
}

}  // namespace

bool SendCommand(Channel& channel, std::span<const std::uint8_t> packet) {
    if (channel.lost) return false;
    const Deadline deadline = Clock::now() + channel.bounds.write;
    const std::size_t sent = channel.stream.Write(packet, deadline, channel.stop);
    if (channel.tap && sent > 0) channel.tap(Direction::Sent, packet.first(sent));
    return sent == packet.size();
}

ReadOutcome ReadEvent(Channel& channel, EventBuffer& event, Deadline deadline) {
    if (!channel.ahead.empty()) {
        event = channel.ahead.front();
        channel.ahead.pop_front();
        return ReadOutcome::EventRead;
    }
    std::array<std::uint8_t, kEventHeaderSize> header{};
    return ReadEventFrom(channel, event, header, 0, deadline);
}

bool PauseWatchingLink(Channel& channel, double seconds) {
    const auto pause = std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
    const Deadline end = Clock::now() + pause;
    while (!channel.lost) {
        std::array<std::uint8_t, kEventHeaderSize> header{};
        if (channel.stream.Read(std::span(header).first(1), end, channel.stop) == 0) break;
        EventBuffer event;
        const Deadline tail = std::max(end, Clock::now() + kEventTail);
        if (ReadEventFrom(channel, event, header, 1, tail) != ReadOutcome::EventRead) continue;
        if (NotesLinkLoss(channel, event)) break;
        if (channel.ahead.size() < kMaxEventsAhead) channel.ahead.push_back(event);
    }
    return !channel.stop.stop_requested();
}

// The status carries no more than the opcode, and the adapter answers in the order it received
// the commands. After a wait that heard nothing and a send of the same command again, the first
// status for the opcode is either the late answer to the first send or the new send's own: it
// answers the command either way, and is taken. At most one more is owed then (late: it comes
// right behind; lost: none ever does), and the next command of the opcode goes out only once it
// came or its bound passed (WaitOwedStatus), so that no late status is ever taken for a later
// command's answer. A lost command costs one more bound, never the resends after it.
WaitResult WaitCommandStatus(Channel& channel, EventBuffer& event, std::uint16_t opcode,
                             const DroppedEventHook& onDropped, Deadline notAfter) {
    const WaitResult result = WaitFor(
        channel, event, channel.bounds.commandStatus,
        [opcode](const EventBuffer& e) -> std::optional<WaitResult> {
            const auto status = e.Status();
            if (!e.Is(kCommandStatusEvent) || !status || e.Word(field::kAnsweredOpcode) != opcode) {
                return std::nullopt;
            }
            return StatusResult(*status);
        },
        onDropped, notAfter);
    const Deadline now = Clock::now();
    const Deadline bound = now + channel.bounds.commandStatus.time;
    if (result == WaitResult::Ok || result == WaitResult::StatusFailed) {
        // What is still owed comes behind the status just taken; the adapter that held that one
        // back gets a whole bound for it.
        ForgetLostStatuses(channel);
        for (OwedStatus& debt : channel.owed) {
            if (debt.opcode == opcode) debt.until = std::max(debt.until, bound);
        }
    }
    // Nothing heard: the adapter may still answer, and that answer is not a later command's.
    if (result == WaitResult::HeaderShort && !channel.stop.stop_requested()) {
        channel.owed.push_back({opcode, bound});
    }
    return result;
}

bool WaitOwedStatus(Channel& channel, EventBuffer& event, std::uint16_t opcode, Deadline notAfter) {
    bool accepted = false;
    EventBuffer read;
    for (;;) {
        ForgetLostStatuses(channel);
        Deadline until = Clock::time_point::min();
        for (const OwedStatus& debt : channel.owed) {
            if (debt.opcode == opcode) until = std::max(until, debt.until);
        }
        const Deadline end = std::min(until, notAfter);
        if (end <= Clock::now()) return accepted;
        const WaitResult result = WaitFor(
            channel, read, channel.bounds.commandStatus,
            [&channel, opcode](const EventBuffer& e) -> std::optional<WaitResult> {
                const auto status = e.Status();
                if (!e.Is(kCommandStatusEvent) || !status ||
                    e.Word(field::kAnsweredOpcode) != opcode || !PaysOwedStatus(channel, opcode)) {
                    return std::nullopt;
                }
                return StatusResult(*status);
            },
            {}, end);
        if (result == WaitResult::Ok) {
            accepted = true;
            event = read;
        } else if (result != WaitResult::StatusFailed && result != WaitResult::PayloadShort) {
            return accepted;
        }
    }
}

WaitResult SendAndWaitStatus(Channel& channel, EventBuffer& event,
                             std::span<const std::uint8_t> packet,
                             const DroppedEventHook& onDropped, Deadline notAfter) {
    const std::uint16_t opcode = CommandOpcode(packet);
    EventBuffer owed;
    WaitOwedStatus(channel, owed, opcode, notAfter);
    if (channel.lost) return WaitResult::LinkLost;
    if (!SendCommand(channel, packet)) return WaitResult::NotSent;
    return WaitCommandStatus(channel, event, opcode, onDropped, notAfter);
}

WaitResult WaitInitDone(Channel& channel, EventBuffer& event) {
    return WaitFor(channel, event, channel.bounds.initDone,
                   [](const EventBuffer& e) -> std::optional<WaitResult> {
                       const auto status = e.Status();
                       if (!e.Is(kDeviceInitDoneEvent) || !status) return std::nullopt;
                       return StatusResult(*status);
                   });
}

WaitResult WaitLinkEstablished(Channel& channel, EventBuffer& event, std::uint16_t& handle) {
    return WaitFor(channel, event, channel.bounds.linkEstablished,
                   [&handle](const EventBuffer& e) -> std::optional<WaitResult> {
                       const auto connHandle = e.Word(field::kLinkConnHandle);
                       if (!e.Is(kLinkEstablishedEvent) || !connHandle) return std::nullopt;
                       // The handle is taken even from a failed link; the caller ends the run.
                       handle = *connHandle;
                       return StatusResult(*e.Status());
                   });
}

WaitResult WaitReadByTypeDone(Channel& channel, EventBuffer& event, std::uint16_t& handle) {
    return WaitFor(channel, event, channel.bounds.lookup,
                   [&handle](const EventBuffer& e) -> std::optional<WaitResult> {
                       // A refused lookup has no closing event to wait for.
                       if (e.IsErrorFor(kAttReadByTypeRequest)) return WaitResult::ErrorResponse;
                       const auto status = e.Status();
                       if (!e.Is(kReadByTypeRspEvent) || !status) return std::nullopt;
                       if (*status == kBleProcedureComplete) return WaitResult::Ok;
                       const auto found = e.Word(field::kFirstPairHandle);
                       if (*status == kSuccess && found) handle = *found;
                       return std::nullopt;
                   });
}

WaitResult WaitReadResponse(Channel& channel, EventBuffer& event, std::uint16_t& value,
                            std::uint8_t& failed) {
    return WaitFor(channel, event, channel.bounds.lookup,
                   [&](const EventBuffer& e) -> std::optional<WaitResult> {
                       const auto status = e.Status();
                       const bool refused = e.IsErrorFor(kAttReadRequest);
                       if (!refused && (!e.Is(kReadRspEvent) || !status)) return std::nullopt;
                       // A value shorter than two bytes carries no checksum: a failed read.
                       const auto read = e.Word(field::kReadValue);
                       if (!refused && *status == kSuccess && read) {
                           value = *read;
                       } else {
                           value = 0;
                           failed = 1;
                       }
                       return WaitResult::Ok;
                   });
}

bool WaitSeconds(double seconds, std::stop_token stop) {
    const Deadline deadline =
        Clock::now() + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (stop.stop_requested()) return false;
        const Deadline now = Clock::now();
        if (now >= deadline) return true;
        if (deadline - now > kSpinBeforeDeadline) {
            SleepUntil(std::min(deadline - kSpinBeforeDeadline, now + kLongestSleep));
        }
    }
}

}  // namespace orla::hci
