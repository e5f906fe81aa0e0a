// --min-rssi DBM: the weakest signal at which a station takes an RV-KT9, so that one within
// radio range of the next station's table is passed over. Every front end reads it the same way.
#pragma once

#include <optional>
#include <string>

namespace orla {

// The scan response reports a signed dBm; -127 is the weakest a controller reports, and nothing
// on a table beside the adapter is heard stronger than +20.
inline constexpr int kWeakestMinRssi = -127;
inline constexpr int kStrongestMinRssi = 20;

// A whole number of dBm within those bounds ("-60"); nothing for anything else.
std::optional<int> ParseMinRssi(const std::string& text);

// What the option takes, after "--min-rssi takes" or "--min-rssi needs".
std::string MinRssiRangeText();

}  // namespace orla
