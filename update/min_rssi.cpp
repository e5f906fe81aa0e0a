/*
 * Parses a dBm bound and words its accepted range from the same two constants, so both agree.
 */
#include "update/min_rssi.h"

#include <charconv>

namespace orla {

std::optional<int> ParseMinRssi(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars skips no blanks and takes no plus sign, so "+5" fails; "-60dBm" stops short of
    // end.
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    if (value < kWeakestMinRssi || value > kStrongestMinRssi) return std::nullopt;
    return value;
}

std::string MinRssiRangeText() {
    return "a number of dBm from " + std::to_string(kWeakestMinRssi) + " to " +
           std::to_string(kStrongestMinRssi);
}

}  // namespace orla
