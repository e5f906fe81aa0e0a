// Device names arrive over the air as bytes in no stated encoding. They are shown as UTF-8:
// printable ASCII stays as it is, anything that cannot be shown safely becomes U+FFFD.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orla {

// Valid UTF-8 passes through; invalid sequences, control characters, line and paragraph
// separators and bidirectional controls (which would break or reorder the log's lines) each
// become U+FFFD.
std::string DecodeDeviceName(std::span<const std::uint8_t> bytes);

}  // namespace orla
