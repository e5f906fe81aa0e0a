// What the RV-KT9 offers for an update: its advertised name, its two characteristics and the
// commands its control characteristic takes.
#pragma once

#include <cstdint>
#include <string_view>

namespace orla {

inline constexpr std::string_view kTargetName = "RV-KT9";

inline constexpr std::uint16_t kControlUuid = 0xFFF1;
inline constexpr std::uint16_t kDataUuid = 0xFFF6;

// Control commands, written as 2-byte values low byte first.
inline constexpr std::uint16_t BEGIN_TRANSFER = 0xA501;
inline constexpr std::uint16_t REQUEST_CHECKSUM = 0x8001;
inline constexpr std::uint16_t FINISH_UPDATE = 0xABA5;

}  // namespace orla
