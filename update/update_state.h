// What one update run learns and keeps: the receive buffer, the devices found, the handles on
// the accessory and the checksums of what was sent. Owned by whoever runs the update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "hci/commands.h"
#include "hci/events.h"

namespace orla {

inline constexpr std::size_t kDeviceTableSize = 100;
inline constexpr std::size_t kDeviceNameSize = 100;
// Byte 0 holds the structure length and the name ends with a 0, leaving 98 name bytes.
inline constexpr std::size_t kMaxNameBytes = kDeviceNameSize - 2;

struct DeviceTable {
    std::array<hci::DeviceAddress, kDeviceTableSize> deviceAddress{};
    std::array<std::array<std::uint8_t, kDeviceNameSize>, kDeviceTableSize> deviceName{};
};

struct UpdateState {
    hci::EventBuffer rxEvent;
    DeviceTable deviceTable;
    std::uint8_t deviceCount = 0;
    std::uint16_t connHandle = 0;
    std::uint16_t controlHandle = 0;
    std::uint16_t dataHandle = 0;
    std::uint16_t imageCrc = 0;
    std::uint16_t imageSum = 0;
    std::uint8_t checksumReadFailed = 0;
};

}  // namespace orla
