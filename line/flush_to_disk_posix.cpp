/*
 * Empties stdio's buffer first, since fsync covers only what the kernel holds.
 */
#include <unistd.h>

#include <cstdio>

#include "line/flush_to_disk.h"

namespace orla::line {

bool FlushToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

}  // namespace orla::line
