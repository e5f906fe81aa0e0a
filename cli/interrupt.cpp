/*
 * Turns the first SIGINT or SIGTERM into a flag that waiting threads poll every 50 ms, and the
 * second into an exit straight from the handler. The handler picks its status from two atomics the
 * sessions keep up to date: how many have an update in hand, and the highest idle status set so
 * far.
 */
#include "cli/interrupt.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include "cli/options.h"

namespace orla::cli {
namespace {

std::atomic<bool> interrupted{false};
// Sessions whose update a second Ctrl-C would cut short.
std::atomic<int> updatingSessions{1};
thread_local bool sessionUpdating = true;
std::atomic<int> statusWhenIdle{kExitSuccess};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler reads and sets them");

// A person pressing Ctrl-C waits no longer than this for it to take effect.
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

constexpr char kInterruptedAgain[] =
    "\norla-cli: interrupted again: the update did not finish; run it again\n";

extern "C" void OnInterrupt(int signal) {
    // Some C runtimes put the default action back before calling a handler.
    std::signal(signal, OnInterrupt);
    // exchange returns the former value: false for the first signal, which only leaves its mark,
    // and true for the second, which goes on to exit.
    if (!interrupted.exchange(true)) return;
    if (updatingSessions == 0) _exit(statusWhenIdle);
    [[maybe_unused]] const auto written =
        write(STDERR_FILENO, kInterruptedAgain, sizeof kInterruptedAgain - 1);
    _exit(kExitInterrupted);
}

}  // namespace

void CatchInterrupts() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() {
    return interrupted;
}

void CountSessions(int sessions) {
    updatingSessions = sessions;
}

void SetUpdating(bool now) {
    // Only a change is counted, so a session saying false twice takes one off, not two.
    if (now == sessionUpdating) return;
    sessionUpdating = now;
    updatingSessions += now ? 1 : -1;
}

void SetStatusWhenIdle(int status) {
    int held = statusWhenIdle;
    // A failed exchange reloads `held`, so the loop ends once this status is stored or one at
    // least as high stands.
    while (held < status && !statusWhenIdle.compare_exchange_weak(held, status)) {
    }
}

void SleepUnlessInterrupted(std::chrono::duration<double> time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!interrupted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kWatchInterval);
}

std::jthread WatchInterrupts(std::function<void()> onInterrupt) {
    return std::jthread([onInterrupt = std::move(onInterrupt)](std::stop_token done) {
        while (!done.stop_requested() && !interrupted)
            std::this_thread::sleep_for(kWatchInterval);
        if (interrupted) onInterrupt();
    });
}

}  // namespace orla::cli
