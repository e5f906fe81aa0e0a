// Ctrl-C and the service manager's stop, turned into a call on a thread of their own, where it
// may do what a signal handler may not.
#pragma once

#include <functional>

namespace orla::web {

// Call before any other thread starts: they inherit the blocked signals.
void OnStopSignal(std::function<void()> stop);

}  // namespace orla::web
