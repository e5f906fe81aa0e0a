// How often a front end shows the progress bar move. The run reports a position after each
// block, a hundred times a second; drawing each one costs more than the rest of the update, so a
// front end lets a move through only once its interval has passed since the last one it let
// through, and keeps the rest for later or drops them.
#pragma once

#include <chrono>

namespace orla {

// The dialog's bar: twenty moves a second look smooth.
inline constexpr auto kDialogProgressInterval = std::chrono::milliseconds(50);
// A terminal's bar line: often enough to look alive, rarely enough to cost nothing.
inline constexpr auto kTerminalProgressInterval = std::chrono::milliseconds(100);

class ProgressPace {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressPace(Clock::duration shortest) : interval(shortest) {}

    // True for the first move and for any at least the interval after the last one let through,
    // which it then counts from; a move let through `always` (the bar's last) counts too.
    bool LetThrough(Clock::time_point now, bool always = false) {
        if (!always && passed && now - last < interval) return false;
        passed = true;
        last = now;
        return true;
    }

  private:
    Clock::duration interval;
    Clock::time_point last;
    bool passed = false;
};

}  // namespace orla
