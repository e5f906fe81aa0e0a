// Appended lines that must outlive the machine: the report and the spool.
#pragma once

#include <cstdio>

namespace orla::line {

// Hands what was written to `file` over to the system and has it written to the disk, so that
// a machine that goes down loses none of it; false when that failed.
bool FlushToDisk(std::FILE* file);

}  // namespace orla::line
