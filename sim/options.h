// orla-sim's command line: every knob of the scenario as an option.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/scenario.h"

namespace orla::sim {

struct Options {
    Scenario scenario;
    bool once = false;
    // Where the summary goes at exit: empty for nowhere, "-" for stderr.
    std::string summaryPath;
    bool help = false;
    bool version = false;
};

// Nothing, with the reason in `error`, when an option is unknown or its value is malformed.
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error);
std::string_view Usage();

}  // namespace orla::sim
