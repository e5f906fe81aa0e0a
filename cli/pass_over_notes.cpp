#include "cli/pass_over_notes.h"

namespace orla::cli {
namespace {

// How the reasons begin whose rest changes from one scan to the next.
constexpr std::string_view kVaryingReasons[] = {
    "already updated",
    "heard at ",
};

// Ends the accessory's part of a pass-over line; its address has colons, but none followed by
// a space.
constexpr std::string_view kReasonStart = ": ";

}  // namespace

std::string_view ReasonKind(std::string_view reason) {
    for (const std::string_view start : kVaryingReasons) {
        if (reason.starts_with(start)) return start;
    }
    return reason;
}

bool PassOverNotes::FirstTime(const std::string& line) {
    const std::string_view text = line;
    const auto split = text.find(kReasonStart);
    const auto reasonAt =
        split == std::string_view::npos ? text.size() : split + kReasonStart.size();
    std::string key(text.substr(0, reasonAt));
    key += ReasonKind(text.substr(reasonAt));
    const std::lock_guard lock(mutex);
    return said.insert(std::move(key)).second;
}

}  // namespace orla::cli
