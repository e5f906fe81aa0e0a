// The progress bar's line on a terminal, laid out to fit its width: it drops the rate, then the
// block count, then narrows the bar, and never wraps.
#pragma once

#include <string>

namespace orla {

struct ProgressFigures {
    double done = 0;  // 0 to 1
    long blocks = 0;
    long totalBlocks = 0;
    double bytesPerSecond = 0;
    double secondsLeft = 0;
    // Why the bar does not move; shown instead of the rate and the time left.
    std::string note;
    // "attempt 2 of 3" when an update may be tried again; last on the line, and dropped after
    // the rate and the block count but before the time left.
    std::string attempt;
};

// The line for a terminal of `columns` columns; it takes at most columns - 1 of them, so that
// the cursor never wraps to the next line.
std::string ProgressLine(const ProgressFigures& figures, int columns);

}  // namespace orla
