// Intel HEX text for tests: single records with their checksums, and whole images written the
// way tool chains write them, 16 data bytes a record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace orla::test {

// One record with its checksum, ended by CR LF.
inline std::string HexRecord(std::uint8_t type, std::uint16_t address,
                             std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(address >> 8),
                                    static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::uint8_t sum = 0;
    for (const std::uint8_t b : bytes)
        sum = static_cast<std::uint8_t>(sum + b);
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    std::string text = ":";
    for (const std::uint8_t b : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text + "\r\n";
}

inline std::string HexRecord(std::uint8_t type, std::uint16_t address,
                             std::initializer_list<std::uint8_t> data) {
    return HexRecord(type, address, std::span<const std::uint8_t>(data.begin(), data.size()));
}

// The whole image in records of 16 bytes, an extended linear address record before each 64 KiB,
// then the end-of-file record.
inline std::string HexText(std::span<const std::uint8_t> image) {
    constexpr std::size_t kPerRecord = 16;
    constexpr std::size_t kSegment = 0x10000;
    std::string text;
    for (std::size_t at = 0; at < image.size(); at += kPerRecord) {
        if (at % kSegment == 0 && at != 0) {
            text += HexRecord(4, 0, {0x00, static_cast<std::uint8_t>(at / kSegment)});
        }
        const std::size_t length = std::min(kPerRecord, image.size() - at);
        text += HexRecord(0, static_cast<std::uint16_t>(at % kSegment), image.subspan(at, length));
    }
    return text + ":00000001FF\r\n";
}

}  // namespace orla::test
