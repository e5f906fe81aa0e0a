// UTF-8 as the line's database takes it: how many characters a text holds, and a text made fit
// for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orla::line {

// The length of the whole UTF-8 sequence at `at`; 0 when none starts there.
inline std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// How many characters a UTF-8 text holds; nothing when it is not UTF-8.
inline std::optional<std::size_t> Utf8Characters(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length == 0) return std::nullopt;
        at += length;
    }
    return characters;
}

// The text with each byte that is not part of a UTF-8 sequence as '?'.
inline std::string Utf8Text(std::string_view text) {
    std::string clean;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, at);
        clean += length == 0 ? std::string_view("?") : text.substr(at, length);
        at += length == 0 ? 1 : length;
    }
    return clean;
}

}  // namespace orla::line
