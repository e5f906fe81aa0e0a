#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "cli/console.h"

namespace orla {

// The C runtime would turn every "\n" into "\r\n" in text mode.
void UseBinaryOutput() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace orla
