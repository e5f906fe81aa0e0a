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
// How many sessions run, each on a thread of its own (one per adapter); 1 unless told.
void CountSessions(int sessions);
// Whether a second Ctrl-C would cut the calling thread's session's update short; true until
// that session tells otherwise. The second Ctrl-C cuts an update short while any session says so.
void SetUpdating(bool updating);
// The exit status of a second Ctrl-C that cuts no update short; a session's status never lowers
// that of another.
void SetStatusWhenIdle(int status);

// Waits this long, or less when Ctrl-C comes first.
void SleepUnlessInterrupted(std::chrono::duration<double> time);

// Calls `onInterrupt` once, on a thread of its own, soon after the first Ctrl-C; the thread ends
// with the returned object.
std::jthread WatchInterrupts(std::function<void()> onInterrupt);

}  // namespace orla::cli
