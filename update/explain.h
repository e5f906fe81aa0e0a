// Words for a technician: numbers as the adapter's documentation writes them, and durations as
// a person reads them, for the causes an update run reports beside its log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "hci/waits.h"

namespace orla {

// Why an update failed, for the person who has to act on it: where (the step, or "block 302 of
// 7428" in the transfer) and why, in words. Every front end shows it through these two texts.
struct FailureCause {
    // Empty where the failure has no step of its own (the port would not open).
    std::string where;
    std::string why;
};

// One line for a terminal: "block 302 of 7428: the accessory went out of range or was switched
// off".
std::string CauseLine(const FailureCause& cause);
// A sentence for a message box: "The accessory went out of range or was switched off at block
// 302 of 7428."
std::string CauseSentence(const FailureCause& cause);

// "0x04"
std::string HexByte(std::uint8_t value);
// "0x1A2B"
std::string HexWord(std::uint16_t value);
// "300 ms", "5 s", "10.2 s"
std::string Lasting(std::chrono::nanoseconds duration);
// What a refusing command status says: "busy (0x13)", "refused (0x04)".
std::string AdapterSaid(std::uint8_t status);
// Why the link to the accessory ended: "the accessory went out of range or was switched off".
std::string LinkLossText(const hci::LinkLoss& loss);

}  // namespace orla
