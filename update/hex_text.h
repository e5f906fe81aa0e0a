// Numbers as the adapter's documentation and a firmware engineer write them: hex with a 0x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orla {

// "0x04"
std::string HexByte(std::uint8_t value);
// "0x1A2B"
std::string HexWord(std::uint16_t value);
// An address in a flash image, four digits at the least: "0x2800", "0x20010".
std::string HexAddress(std::size_t address);

}  // namespace orla
