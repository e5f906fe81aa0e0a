// Ctrl-C (and SIGTERM). The first is only noted, for the session to act on at its own pace; a
// second ends the process at once: with 130 when it cuts an update short, otherwise with the
// status the session has earned so far.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orla::cli {

// From here on Ctrl-C is caught.
void CatchInterrupts();
// True once the first Ctrl-C came.
bool Interrupted();
// Whether a second Ctrl-C would cut an update short; true until told otherwise.
void SetUpdating(bool updating);
// The exit status of a second Ctrl-C that cuts no update short.
void SetStatusWhenIdle(int status);

// Waits this long, or less when Ctrl-C comes first.
void SleepUnlessInterrupted(std::chrono::duration<double> time);

// Calls `onInterrupt` once, on a thread of its own, soon after the first Ctrl-C; the thread ends
// with the returned object.
std::jthread WatchInterrupts(std::function<void()> onInterrupt);

}  // namespace orla::cli
