// The two 16-bit checksums the accessory can report for what it received. Computed bit by bit
// here, unlike the application's table, so that the two implementations check each other.
#pragma once

#include <cstdint>
#include <span>

namespace orla::sim {

// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0, no final XOR.
std::uint16_t Crc16Arc(std::span<const std::uint8_t> bytes);
// Sum of the bytes modulo 65,536.
std::uint16_t ByteSum(std::span<const std::uint8_t> bytes);

}  // namespace orla::sim
