// Each pass-over said once: a session on a production line scans again and again and meets the
// same accessories each time, so the line that passes over an accessory for a reason is said the
// first time only, for every adapter of the process together.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace orla::cli {

class PassOverNotes {
  public:
    // Whether this pass-over ("passed over RV-KT9 A0:B1:C2:D3:E4:F5: why") is the first for its
    // accessory and reason. Safe to call from every adapter's worker at once.
    bool FirstTime(const std::string& line);

  private:
    std::mutex mutex;
    // "passed over RV-KT9 A0:B1:C2:D3:E4:F5: " and the reason's kind.
    std::set<std::string> said;
};

// The kind of a pass-over's reason: a reason that carries what changes from one scan to the next
// (a time, a signal strength) is known by how it begins; any other reason is its own kind.
std::string_view ReasonKind(std::string_view reason);

}  // namespace orla::cli
