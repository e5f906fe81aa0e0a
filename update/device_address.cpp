/*
 * Converts a device address between its six bytes, least significant first, and colon-separated
 * hex text, most significant first, so both directions reverse the order.
 */
#include "update/device_address.h"

#include <cstdio>

namespace orla {
namespace {

// "AA:" five times, then "AA".
constexpr std::size_t kAddressTextLength = hci::kAddressSize * 3 - 1;

std::optional<std::uint8_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

}  // namespace

std::string AddressText(const hci::DeviceAddress& address) {
    char text[kAddressTextLength + 1];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return text;
}

std::optional<hci::DeviceAddress> ParseAddress(std::string_view text) {
    if (text.size() != kAddressTextLength) return std::nullopt;
    hci::DeviceAddress address{};
    for (std::size_t i = 0; i < hci::kAddressSize; ++i) {
        const std::size_t at = i * 3;
        const auto high = HexDigit(text[at]);
        const auto low = HexDigit(text[at + 1]);
        // The last pair has no separator after it: its `at` is 15, and at + 2 equals the text's
        // length of 17, so the size test keeps the read inside the text.
        if (!high || !low || (at + 2 < text.size() && text[at + 2] != ':')) return std::nullopt;
        // The first pair of "A0:B1:C2:D3:E4:F5" goes to address[5] and the last to address[0].
        address[hci::kAddressSize - 1 - i] = static_cast<std::uint8_t>(*high << 4 | *low);
    }
    return address;
}

}  // namespace orla
