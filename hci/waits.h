// Framing on the adapter's byte stream: sending a command, reading one event, the waits that
// read events until a given one arrives, and the pause between steps. Every wait is bounded in
// time (and, where asked, in events dropped) and ends early on a stop request.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>

#include "hci/events.h"
#include "link/byte_stream.h"

namespace orla::hci {

// How a wait ended: a type of its own, never an adapter's status byte, which stays in the event
// the wait read.
enum class WaitResult {
    Ok,
    // Nothing awaited within the bound (or within the bound on events dropped), or a stop request.
    HeaderShort,
    // The awaited event arrived cut short.
    PayloadShort,
    // The awaited event carries a status other than success; the status is in the event.
    StatusFailed,
    // The accessory refused a lookup with ATT_ErrorRsp.
    ErrorResponse,
    // The command did not go out whole (the port went away, or stalled past the write bound), so
    // no answer can come and none was awaited.
    NotSent,
    // The link to the accessory dropped (see Channel::lost); nothing more is sent over it.
    LinkLost,
};

struct WaitBound {
    std::chrono::milliseconds time;
    int maxDropped = std::numeric_limits<int>::max();
};

// How long anything waits on the adapter. Tests shrink them; the defaults are generous against
// a real adapter, whose slowest answer (the end of its own 10.24 s scan) is well inside them.
struct Bounds {
    WaitBound commandStatus{std::chrono::seconds(5)};
    WaitBound initDone{std::chrono::seconds(5)};
    WaitBound discovery{std::chrono::seconds(30)};
    WaitBound linkEstablished{std::chrono::seconds(20)};
    WaitBound lookup{std::chrono::seconds(10)};  // a characteristic lookup, the checksum read
    std::chrono::milliseconds write{std::chrono::seconds(5)};
    // A block, control command or checksum request is sent again until it is accepted, for at
    // most this long from its first send: a silent adapter fails in about this time, and a
    // busy one (status 0x04 or 0x13 until its buffers drain) gets as long to drain.
    std::chrono::milliseconds resend{std::chrono::seconds(10)};
};

inline constexpr Bounds kRunBounds{};
// The start-up probe gives up on a port that chatters without ever answering.
inline constexpr Bounds kProbeBounds{.commandStatus = {std::chrono::seconds(2), 64}};

enum class Direction { Sent, Received };
using PacketTap = std::function<void(Direction, std::span<const std::uint8_t>)>;

// How the link to the accessory ended: GAP_LinkTerminated with its reason, or, where that event
// was lost, a command status "not connected" for a command over the link.
struct LinkLoss {
    bool terminated = false;
    std::uint8_t reason = 0;  // of GAP_LinkTerminated
};

// A command status still owed by a send whose wait gave up on it (the status may be late, or the
// command may never have reached the adapter).
struct OwedStatus {
    std::uint16_t opcode;
    // Past this, the answer is taken for lost (the command never reached the adapter).
    Deadline until;
};

// What the waits read from and write to, and what bounds them.
struct Channel {
    ByteStream& stream;
    Bounds bounds = kRunBounds;
    std::stop_token stop = {};
    PacketTap tap = {};  // sees every whole packet sent and every event read
    // The connection being watched: once set, its loss ends every wait at once.
    std::optional<std::uint16_t> link = {};
    std::optional<LinkLoss> lost = {};
    // Events read during a watched pause, for the waits after it, oldest first.
    std::deque<EventBuffer> ahead = {};
    // One per send whose wait heard nothing, oldest first; paid by a status of the opcode that no
    // wait took, and waited for by WaitOwedStatus.
    std::deque<OwedStatus> owed = {};
};

enum class ReadOutcome { EventRead, HeaderShort, PayloadShort };

// Writes the whole packet; true when every byte went out. The tap sees the bytes that did.
// Nothing goes out once the watched link is lost.
bool SendCommand(Channel& channel, std::span<const std::uint8_t> packet);

// Reads one event: first those kept from a watched pause, oldest first, then from the stream.
// Bytes that cannot start a vendor event (the tail of an event cut off by a reopened port, line
// noise) are skipped one at a time until one can. After a short read the stream is emptied, so
// that the next read starts afresh.
ReadOutcome ReadEvent(Channel& channel, EventBuffer& event, Deadline deadline);

// Sees each event that a wait reads and drops.
using DroppedEventHook = std::function<void(const EventBuffer&)>;

// Ends at the command-status bound, or earlier at `notAfter`. The first status for the opcode is
// the answer, even while earlier sends of it still owe theirs: the adapter answers in order, and
// those sends carried the same command (see WaitOwedStatus). A wait that hears nothing leaves its
// own status owed, for one more command-status bound.
WaitResult WaitCommandStatus(Channel& channel, EventBuffer& event, std::uint16_t opcode,
                             const DroppedEventHook& onDropped = {},
                             Deadline notAfter = kNoDeadline);
// Waits until every status still owed for the opcode came or its bound passed, or `notAfter`, so
// that a command sent after it is answered by its own status; true when one of the owed statuses
// was a success (it is then in `event`). Other events are dropped, as any wait drops them.
bool WaitOwedStatus(Channel& channel, EventBuffer& event, std::uint16_t opcode,
                    Deadline notAfter = kNoDeadline);
// Sends the command, once the statuses owed for its opcode came or their bound passed, and waits
// for its command status; NotSent at once when the write failed, LinkLost when the watched link
// is gone.
WaitResult SendAndWaitStatus(Channel& channel, EventBuffer& event,
                             std::span<const std::uint8_t> packet,
                             const DroppedEventHook& onDropped = {},
                             Deadline notAfter = kNoDeadline);
WaitResult WaitInitDone(Channel& channel, EventBuffer& event);
WaitResult WaitLinkEstablished(Channel& channel, EventBuffer& event, std::uint16_t& handle);
WaitResult WaitReadByTypeDone(Channel& channel, EventBuffer& event, std::uint16_t& handle);
WaitResult WaitReadResponse(Channel& channel, EventBuffer& event, std::uint16_t& value,
                            std::uint8_t& failed);

// Pauses for the given seconds while reading what the adapter sends, so that a loss of the
// watched link ends the pause at once; other events are kept for the next wait. False when a
// stop request cut it short.
bool PauseWatchingLink(Channel& channel, double seconds);

// Pauses for at least the given seconds on the monotonic clock, asleep for all but the last
// moment; false when a stop request cut it short (within a few milliseconds of the request).
bool WaitSeconds(double seconds, std::stop_token stop = {});

}  // namespace orla::hci
