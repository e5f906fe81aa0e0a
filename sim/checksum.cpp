/*
 * Works out two 16-bit checksums over a byte span, each starting from zero and keeping nothing
 * between calls, so an empty span gives 0.
 */
#include "sim/checksum.h"

namespace orla::sim {

std::uint16_t Crc16Arc(std::span<const std::uint8_t> bytes) {
    constexpr std::uint16_t kReflectedPolynomial = 0xA001;
    std::uint16_t crc = 0;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            const bool lowBit = (crc & 1) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            // The single byte 0x01 ends as 0xC0C1.
            if (lowBit) crc ^= kReflectedPolynomial;
        }
    }
    return crc;
}

std::uint16_t ByteSum(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = 0;
    for (const std::uint8_t byte : bytes)
        sum = static_cast<std::uint16_t>(sum + byte);
    return sum;
}

}  // namespace orla::sim
