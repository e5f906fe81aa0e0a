// How orla-cli's output streams behave on each platform: lines end in "\n" everywhere, so the
// same scripts read the output of every build.
#pragma once

namespace orla {

// Call first in main(), before anything is written to stdout or stderr.
void UseBinaryOutput();

}  // namespace orla
