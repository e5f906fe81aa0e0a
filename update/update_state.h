// What one update run learns and keeps: the receive buffer, the devices found, the handles on
// the accessory and the checksums of what was sent. Owned by whoever runs the update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A device whose scan response came during the last scan.
struct ScannedDevice {
    hci::DeviceAddress address{};
    std::uint8_t addressType = 0;
    std::int8_t rssi = 0;  // dBm
    // As the log shows it.
    std::string name;
};

struct UpdateState {
    hci::EventBuffer rxEvent;
    DeviceTable deviceTable;
    std::uint8_t deviceCount = 0;
    // Every device that answered the last scan, once each, whatever its name; at most as many
    // as the device table holds.
    std::vector<ScannedDevice> scanned;
    std::uint16_t connHandle = 0;
    // The accessory was linked in this run: a failure from here on may be worth another try.
    bool linked = false;
    std::uint16_t controlHandle = 0;
    std::uint16_t dataHandle = 0;
    std::uint16_t imageCrc = 0;
    std::uint16_t imageSum = 0;
    std::uint8_t checksumReadFailed = 0;
};

}  // namespace orla
