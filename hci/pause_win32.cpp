#include <windows.h>

#include <chrono>
#include <thread>

#include "hci/pause.h"

namespace orla::hci {
namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION (Windows 10 1803 on); MinGW-w64's headers lack it.
constexpr DWORD kHighResolutionTimer = 0x00000002;
// The finest period the multimedia timer offers, in milliseconds.
constexpr UINT kFinestTimerPeriod = 1;
// A waitable timer counts in units of 100 ns.
using TimerTicks = std::chrono::duration<LONGLONG, std::ratio<1, 10'000'000>>;

// One per thread that pauses, gone with it: an update runs on one thread, so anything it
// raises for the system as a whole lasts only as long as the run.
class PauseTimer {
  public:
    PauseTimer() {
        timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
        if (timer != nullptr) return;
        // Older Windows refuses the flag; its timers tick at 15.6 ms unless the period is
        // raised, which costs the whole system power, so only while this thread lives.
        periodRaised = timeBeginPeriod(kFinestTimerPeriod) == TIMERR_NOERROR;
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    ~PauseTimer() {
        if (timer != nullptr) CloseHandle(timer);
        if (periodRaised) timeEndPeriod(kFinestTimerPeriod);
    }
    PauseTimer(const PauseTimer&) = delete;
    PauseTimer& operator=(const PauseTimer&) = delete;

    void SleepFor(Clock::duration time) {
        const auto ticks = std::chrono::ceil<TimerTicks>(time);
        if (ticks <= TimerTicks::zero()) return;
        // A negative due time is relative to now.
        LARGE_INTEGER due{};
        due.QuadPart = -ticks.count();
        if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(timer, INFINITE);
        } else {
            std::this_thread::sleep_for(time);
        }
    }

  private:
    HANDLE timer = nullptr;
    bool periodRaised = false;
};

}  // namespace

void SleepUntil(Deadline wake) {
    thread_local PauseTimer pauseTimer;
    pauseTimer.SleepFor(wake - Clock::now());
}

}  // namespace orla::hci
