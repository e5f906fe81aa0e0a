// Measures how close the update's pauses end to their deadline: 1,000 pauses of the block pace,
// each one's overshoot, then the median, the 99th percentile and the largest, and the mean,
// which times the 7,428 blocks is what the pauses add to a whole update.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

#include "hci/waits.h"
#include "update/pauses.h"

namespace {

constexpr int kPauses = 1000;

}  // namespace

int main() {
    using Micro = std::chrono::duration<double, std::micro>;
    const std::chrono::duration<double> asked(orla::kPauseBeforeBlock);
    std::vector<double> overshoots;
    overshoots.reserve(kPauses);
    for (int i = 0; i < kPauses; ++i) {
        const auto start = std::chrono::steady_clock::now();
        orla::hci::WaitSeconds(orla::kPauseBeforeBlock);
        overshoots.push_back(Micro(std::chrono::steady_clock::now() - start - asked).count());
    }
    std::sort(overshoots.begin(), overshoots.end());
    const auto at = [&overshoots](int percent) {
        return overshoots[static_cast<std::size_t>(percent) * (overshoots.size() - 1) / 100];
    };
    const double mean = std::accumulate(overshoots.begin(), overshoots.end(), 0.0) / kPauses;
    std::printf(
        "%d pauses of %.3f s: overshoot median %.1f us, 99th percentile %.1f us, "
        "largest %.1f us, shortest %.1f us, mean %.1f us\n",
        kPauses, orla::kPauseBeforeBlock, at(50), at(99), overshoots.back(), overshoots.front(),
        mean);
}
