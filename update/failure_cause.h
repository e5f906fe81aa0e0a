// Why an update failed, for the person who has to act on it, and the two texts in which every
// front end shows it.
#pragma once

#include <string>

namespace orla {

// Where (the step, or "block 302 of 7428" in the transfer) and why, in words.
struct FailureCause {
    // Empty where the failure has no step of its own (the port would not open).
    std::string where;
    std::string why;
};

// One line for a terminal: "block 302 of 7428: the accessory went out of range or was switched
// off".
std::string CauseLine(const FailureCause& cause);
// A sentence for a message box: "The accessory went out of range or was switched off at block
// 302 of 7428."
std::string CauseSentence(const FailureCause& cause);

}  // namespace orla
