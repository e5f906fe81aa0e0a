// UTF-8 as the line's database takes it: how many characters a text holds, and a text made fit
// for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orla::line {

// The length of the whole UTF-8 sequence at `at`; 0 when none starts there. Overlong forms,
// surrogates and code points past U+10FFFF are no UTF-8: the database refuses them, and an
// overlong form can hide a control character from a check of bytes.
inline std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : (lead & 0xF0) == 0xE0        ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
    }
    // The second byte's range that the lead allows: E0 and F0 would be overlong, ED a
    // surrogate, F4 beyond U+10FFFF.
    const auto second = static_cast<unsigned char>(length > 1 ? text[at + 1] : 0x80);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
        return 0;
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
