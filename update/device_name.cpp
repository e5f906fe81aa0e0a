#include "update/device_name.h"

namespace orla {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool IsContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when there is none.
std::size_t SequenceLength(std::span<const std::uint8_t> bytes) {
    const std::uint8_t lead = bytes[0];
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(bytes[i])) return 0;
        code = (code << 6) | (bytes[i] & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < min || code > 0x10FFFF || surrogate) return 0;
    // C1 control characters are as unwelcome in a log line as C0 ones.
    if (code >= 0x80 && code <= 0x9F) return 0;
    return length;
}

}  // namespace

std::string DecodeDeviceName(std::span<const std::uint8_t> bytes) {
    std::string text;
    while (!bytes.empty()) {
        const std::uint8_t byte = bytes[0];
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
            bytes = bytes.subspan(1);
        } else if (const std::size_t length = SequenceLength(bytes); length > 0) {
            text.append(reinterpret_cast<const char*>(bytes.data()), length);
            bytes = bytes.subspan(length);
        } else {
            text += kReplacement;
            bytes = bytes.subspan(1);
        }
    }
    return text;
}

}  // namespace orla
