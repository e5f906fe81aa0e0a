// The words in which an update run explains a failed step: how long it waited, what the
// adapter said, and how the link to the accessory ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "hci/waits.h"

namespace orla {

// "300 ms", "5 s", "10.2 s"
std::string Lasting(std::chrono::nanoseconds duration);
// What a refusing command status says: "busy (0x13)", "refused (0x04)".
std::string AdapterSaid(std::uint8_t status);
// Why the link to the accessory ended: "the accessory went out of range or was switched off".
std::string LinkLossText(const hci::LinkLoss& loss);

}  // namespace orla
