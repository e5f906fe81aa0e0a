// The simulated update adapter with its accessories in range: takes the host's bytes, answers
// each command as the adapter's command tables say, and keeps its answers queued with the time
// each byte is due. It has no clock or thread of its own: a transport passes the time in and
// takes the bytes out, under its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "link/byte_stream.h"
#include "sim/accessory.h"
#include "sim/records.h"
#include "sim/scenario.h"

namespace orla::sim {

// One byte on a 57600-baud line: a start bit, 8 data bits and a stop bit.
inline constexpr std::chrono::nanoseconds kUartByteTime{1'000'000'000LL * 10 / 57600};

class Adapter {
  public:
    // `started` is when the simulator started, from which devices enter and leave range.
    Adapter(Scenario scenario, Clock::time_point started);

    // Bytes the host wrote, handed over at `now`; under uart pacing they arrive one byte time
    // after another. Everything due by `now` is then handled.
    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // Handles, in time order, every command whose last byte arrived and every scan event due by
    // `now`.
    void Advance(Clock::time_point now);
    // When Advance next has work, if ever.
    std::optional<Clock::time_point> NextAction() const;
    // When the next byte for the host is due, if one is queued.
    std::optional<Clock::time_point> NextOutput() const;
    // Moves bytes due by `now` into `buffer`; returns how many.
    std::size_t TakeOutput(std::span<std::uint8_t> buffer, Clock::time_point now);
    // Drops the bytes due by `now`, as a purge of the host's input queue does.
    void DiscardDueOutput(Clock::time_point now);

    // The port goes away: nothing more is received or sent.
    void Vanish();
    bool Vanished() const { return vanished; }
    // True once any accessory received FINISH_UPDATE.
    bool Finished() const;
    Records GetRecords() const;

  private:
    using Params = std::span<const std::uint8_t>;
    struct TimedByte {
        Clock::time_point due;
        std::uint8_t byte;
        // For the host's bytes: when it handed this one over.
        Clock::time_point handed{};
    };
    struct BlockPosition {
        std::size_t accessory;
        int transfer;
        int block;
        bool operator==(const BlockPosition&) const = default;
    };

    void TakeInputByte(const TimedByte& arrived);
    void HandleCommand(std::vector<std::uint8_t> packet, Clock::time_point at);
    // Sends the command status: the override for this occurrence if any, else `natural`. True
    // when the command is to be carried out.
    bool Accept(std::uint8_t natural, Clock::time_point at);
    // Frames an event and queues it, applying the event knobs.
    void Emit(std::vector<std::uint8_t> payload, Clock::time_point at);
    void Queue(std::span<const std::uint8_t> bytes, Clock::time_point at);
    void After(Clock::time_point due, std::function<void(Clock::time_point)> action);

    // GAP commands.
    void OnDeviceInit(Params params, Clock::time_point at);
    void OnSetParam(Params params, Clock::time_point at);
    void OnDiscoveryRequest(Params params, Clock::time_point at);
    void OnDiscoveryCancel(Params params, Clock::time_point at);
    void OnEstablishLink(Params params, Clock::time_point at);
    void OnTerminateLink(Params params, Clock::time_point at);
    // Arms the drops that a link may meet: the timed ones and its device leaving range.
    void WatchLink(std::size_t device, Clock::time_point at);
    // The link ends without the host asking: GAP_LinkTerminated with `reason`.
    void DropLink(std::uint8_t reason, Clock::time_point at);
    void ReportDevice(std::size_t index, unsigned generation, Clock::time_point at);
    void EndScan(std::uint8_t status, bool withDevices, Clock::time_point at);
    std::uint8_t CentralReady() const;
    bool InRange(std::size_t device, Clock::time_point at) const;

    // GATT commands, all addressed to the accessory over the link.
    void OnReadUsingCharUuid(Params params, Clock::time_point at);
    void OnWriteNoRsp(Params params, Clock::time_point at);
    void OnReadCharValue(Params params, Clock::time_point at);
    std::uint8_t LinkCheck(Params params) const;
    // A GATT_WriteNoRsp to the data characteristic.
    bool IsBlock(const CommandRecord& command) const;
    // Keeps the gap to the block sent before this one and whether it waited for its status.
    void NoteBlockTiming();
    // Counts a send of the next block of the accessory's transfer and returns its sends so far;
    // 0 when no transfer has begun.
    int CountBlockSend(std::size_t accessory);
    bool DrawBusy();
    void AnswerLookup(const Characteristic& characteristic, std::uint16_t startHandle,
                      Clock::time_point at);

    Scenario scenario;
    Clock::time_point started;
    // One per device in range, in the same order.
    std::vector<Accessory> accessories;
    Records records;

    std::deque<TimedByte> input;
    std::deque<TimedByte> output;
    Clock::time_point inputLineFree{};
    Clock::time_point outputLineFree{};
    // A late event holds back everything queued after it until then.
    Clock::time_point outputHeldUntil{};
    std::vector<std::uint8_t> packet;
    Clock::time_point packetHanded{};
    std::multimap<Clock::time_point, std::function<void(Clock::time_point)>> timers;

    // Knob bookkeeping.
    std::uint16_t currentOpcode = 0;
    int currentOccurrence = 0;
    int dataWrites = 0;
    int eventTotal = 0;
    std::map<std::uint16_t, int> eventCounts;
    std::map<std::uint16_t, int> statusCounts;
    // Commands the host sent of each opcode, lost ones included.
    std::map<std::uint16_t, int> sentCounts;
    bool silent = false;
    bool vanished = false;
    // A truncated event loses the rest of its answer.
    bool answerCut = false;
    std::mt19937 busyDraws;
    // The block the host is sending and how often it has sent it.
    std::optional<BlockPosition> sentBlock;
    int sendsOfBlock = 0;
    // One flag per drop of the scenario, set once it has happened.
    std::vector<bool> blockDropsDone;
    std::vector<bool> timedDropsDone;

    // GAP state.
    bool initialised = false;
    std::uint8_t role = 0;
    std::uint8_t maxScanResponses = 0;
    bool scanning = false;
    bool activeScan = false;
    unsigned scanGeneration = 0;
    std::vector<std::size_t> recorded;
    bool linkPending = false;
    // The device in range the link goes to; one link at a time.
    std::optional<std::size_t> linkedDevice;
    std::optional<std::size_t> lastLinked;
    // Tells a link from the ones before it, for the timers armed when it was made.
    unsigned linkGeneration = 0;
    // Dropped, and no new link made since.
    bool linkLost = false;
    std::map<std::uint8_t, std::uint16_t> gapParams;
};

}  // namespace orla::sim
