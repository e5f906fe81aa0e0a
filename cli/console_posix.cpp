#include "cli/console.h"

namespace orla {

// POSIX streams never translate line ends: nothing to change.
void UseBinaryOutput() {}

}  // namespace orla
