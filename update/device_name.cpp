#include "update/device_name.h"

namespace orla {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool IsContinuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// Characters that are valid but would break or reorder a log line: C1 controls, the line and
// paragraph separators (a log pane starts a new line at U+2028), and the bidirectional
// embeddings, overrides and isolates.
bool Unwelcome(std::uint32_t code) {
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

struct Sequence {
    std::size_t length;  // 0: no well-formed sequence starts here
    bool shown;          // false: a well-formed character that is replaced as a whole
};

// The well-formed UTF-8 sequence at the start of `bytes`, if any.
Sequence ReadSequence(std::span<const std::uint8_t> bytes) {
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
        return {0, false};
    }
    if (bytes.size() < length) return {0, false};
    for (std::size_t i = 1; i < length; ++i) {
        if (!IsContinuation(bytes[i])) return {0, false};
        code = (code << 6) | (bytes[i] & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < min || code > 0x10FFFF || surrogate) return {0, false};
    return {length, !Unwelcome(code)};
}

}  // namespace

std::string DecodeDeviceName(std::span<const std::uint8_t> bytes) {
    std::string text;
    while (!bytes.empty()) {
        const std::uint8_t byte = bytes[0];
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
            bytes = bytes.subspan(1);
        } else if (const Sequence sequence = ReadSequence(bytes); sequence.length > 0) {
            if (sequence.shown) {
                text.append(reinterpret_cast<const char*>(bytes.data()), sequence.length);
            } else {
                text += kReplacement;
            }
            bytes = bytes.subspan(sequence.length);
        } else {
            text += kReplacement;
            bytes = bytes.subspan(1);
        }
    }
    return text;
}

}  // namespace orla
