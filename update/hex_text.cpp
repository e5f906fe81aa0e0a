/*
 * Formats numbers as upper-case hex after "0x", each in a stack buffer with room for its widest
 * value: a 64-bit address needs 19 characters.
 */
#include "update/hex_text.h"

#include <cstdio>

namespace orla {

std::string HexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string HexWord(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string HexAddress(std::size_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04zX", address);
    return text;
}

}  // namespace orla
