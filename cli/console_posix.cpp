#include <csignal>

#include "cli/console.h"

namespace orla {

// POSIX streams never translate line ends: nothing to change.
void UseBinaryOutput() {}

void SurviveClosedOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace orla
