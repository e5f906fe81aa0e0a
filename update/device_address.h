// Bluetooth device addresses as people write them: six hex pairs, most significant byte first
// ("A0:B1:C2:D3:E4:F5"). On the air the same address travels least significant byte first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hci/commands.h"

namespace orla {

// "A0:B1:C2:D3:E4:F5" for the address whose first byte on the air is 0xF5.
std::string AddressText(const hci::DeviceAddress& address);

// The address written as AddressText writes it, in either case; nothing for anything else.
std::optional<hci::DeviceAddress> ParseAddress(std::string_view text);

}  // namespace orla
