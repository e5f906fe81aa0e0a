// The two 16-bit checksums the accessory may report over the bytes it received: CRC-16/ARC and
// the plain byte sum. Both update a running value, so a transfer keeps them block by block.
#pragma once

#include <cstdint>
#include <span>

namespace orla {

// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final XOR) of `bytes`, continuing
// from `crc`; start a new checksum from 0.
std::uint16_t Crc16Arc(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// The sum of `bytes` added to `sum`, modulo 65,536.
std::uint16_t ByteSum(std::uint16_t sum, std::span<const std::uint8_t> bytes);

}  // namespace orla
