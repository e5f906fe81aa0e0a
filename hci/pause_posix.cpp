#include <time.h>

#include <chrono>

#include "hci/pause.h"

namespace orla::hci {

void SleepUntil(Deadline wake) {
    // An absolute deadline on CLOCK_MONOTONIC: a sleep resumed after a signal does not start
    // its whole span over. steady_clock need not share that clock's origin, so the wake-up is
    // carried over as a distance from now.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto left = std::chrono::ceil<std::chrono::nanoseconds>(wake - Clock::now());
    if (left <= std::chrono::nanoseconds::zero()) return;
    const auto at = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) + left;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    timespec until{};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>((at - seconds).count());
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

}  // namespace orla::hci
