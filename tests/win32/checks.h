// What the Win32 test programs share: one PASS or FAIL line per check, which
// scripts/test-windows counts, and waiting for a condition with a bound.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace orla::test {

using Clock = std::chrono::steady_clock;

inline int failures = 0;

inline void Check(const std::string& what, bool passed) {
    std::printf("%s: %s\n", passed ? "PASS" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!passed) ++failures;
}

// Polls until the condition holds or the time is up; true when it held. `between` runs at each
// poll, for a caller that must serve its own windows meanwhile.
inline bool WaitFor(const std::function<bool()>& condition, Clock::duration limit,
                    const std::function<void()>& between = {}) {
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= end) return false;
        if (between) between();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace orla::test
