// The sleep under WaitSeconds, one file per platform: it sleeps until about a given moment on
// the monotonic clock, as the platform's precise timer allows, never much longer.
#pragma once

#include "link/byte_stream.h"

namespace orla::hci {

// Returns at `wake` or a little after it (the timer's slack, the scheduler); at once when it has
// passed. A signal may end it early.
void SleepUntil(Deadline wake);

}  // namespace orla::hci
