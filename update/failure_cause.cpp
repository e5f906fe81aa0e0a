#include "update/failure_cause.h"

namespace orla {

std::string CauseLine(const FailureCause& cause) {
    return cause.where.empty() ? cause.why : cause.where + ": " + cause.why;
}

std::string CauseSentence(const FailureCause& cause) {
    // A why may end in advice ("...; is it switched on?"): the place belongs to the statement
    // before it, and the advice keeps its own mark.
    std::string sentence = cause.why;
    std::string advice;
    if (const auto split = sentence.find("; "); split != std::string::npos) {
        advice = sentence.substr(split);
        sentence.resize(split);
    }
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') {
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    }
    if (cause.where.starts_with("block ")) {
        sentence += " at " + cause.where;
    } else if (!cause.where.empty()) {
        sentence += " during the " + cause.where;
    }
    sentence += advice;
    return sentence.ends_with('?') ? sentence : sentence + ".";
}

}  // namespace orla
