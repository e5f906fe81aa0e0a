// How orla-cli's output streams behave on each platform: lines end in "\n" everywhere, so the
// same scripts read the output of every build, and the progress bar's terminal controls work.
#pragma once

namespace orla {

// Call first in main(), before anything is written to stdout or stderr.
void UseBinaryOutput();

}  // namespace orla
