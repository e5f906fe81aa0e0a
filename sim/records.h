// What the simulated adapter saw and what the accessory received, for tests and the summary of
// orla-sim.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/byte_stream.h"
#include "sim/scenario.h"

namespace orla::sim {

struct CommandRecord {
    // When its last byte arrived.
    Clock::time_point time;
    // The whole packet: 01, opcode, length, parameters.
    std::vector<std::uint8_t> bytes;
    // When the host handed over its first byte.
    Clock::time_point handed{};
    // When the last byte of its command status was on the host's side, if one was sent.
    std::optional<Clock::time_point> answered{};

    std::uint16_t Opcode() const { return static_cast<std::uint16_t>(bytes[1] | bytes[2] << 8); }
};

// A link that dropped on its own.
struct DropRecord {
    // Commands received before it.
    std::size_t afterCommand;
    // Since the simulator started.
    Clock::duration at;
    std::uint8_t reason;
};

// What one accessory in range received.
struct AccessoryRecord {
    Address address{};
    // Since its last BEGIN_TRANSFER.
    std::vector<std::uint8_t> image;
    int transfers = 0;  // BEGIN_TRANSFERs received
    int finishes = 0;   // FINISH_UPDATEs received
};

struct Records {
    std::vector<CommandRecord> commands;
    std::map<std::uint16_t, int> commandCounts;
    // Of the accessory last linked to (the first in range before any link): bytes of the data
    // blocks accepted since the last BEGIN_TRANSFER, in order, and how its update went.
    std::vector<std::uint8_t> image;
    bool transferBegun = false;
    bool finished = false;
    // Every accessory in range, in the order of the devices.
    std::vector<AccessoryRecord> accessories;
    // The peer of the last link made.
    std::optional<Address> linkedAddress;
    // Sends of the blocks of every transfer, refused ones included: the most any one block took,
    // the first block that took them, and how many blocks went more than once.
    int mostBlockSends = 0;
    int mostSentBlock = 0;
    int blocksResent = 0;
    // Blocks refused once by the busy rate.
    int busyRefusals = 0;
    // Between the arrivals of two blocks sent one after the other, resends included.
    std::optional<Clock::duration> shortestBlockGap;
    // Blocks the host began to send before the previous block's command status had reached it.
    int blocksBeforeStatus = 0;
    std::vector<DropRecord> drops;
    // Since the last drop: every command, and the GATT commands that found no link.
    int commandsAfterDrop = 0;
    int gattAfterDrop = 0;
    // Commands the host sent that were lost on the way, and so are not among `commands`.
    int commandsLost = 0;
    // Bytes skipped because no command started with them.
    std::size_t unframedBytes = 0;
    bool vanished = false;

    int Count(std::uint16_t opcode) const {
        const auto found = commandCounts.find(opcode);
        return found == commandCounts.end() ? 0 : found->second;
    }
};

// A few lines for a person and for tests: commands per opcode, the image with its checksums, the
// outcome, block sends and link drops.
std::string Summary(const Records& records);

}  // namespace orla::sim
