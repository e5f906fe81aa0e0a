// Words for a technician: numbers as the adapter's documentation writes them, and durations as
// a person reads them, for the causes an update run reports beside its log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orla {

// "0x04"
std::string HexByte(std::uint8_t value);
// "0x1A2B"
std::string HexWord(std::uint16_t value);
// "300 ms", "5 s", "10.2 s"
std::string Lasting(std::chrono::nanoseconds duration);

}  // namespace orla
