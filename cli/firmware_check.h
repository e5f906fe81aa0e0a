// orla-cli's firmware files: the one --firmware sends, and --check-firmware, which only says
// what a file would send.
#pragma once

#include <string>

#include "cli/cli_view.h"
#include "update/firmware_file.h"

namespace orla::cli {

// Reads and checks the --firmware file. A usable one has its figures and any trimmed erased
// bytes told on stderr; a refused one its reason. True when it is usable.
bool LoadFirmware(const std::string& path, CliView& view, FirmwareFile& file);

// --check-firmware: the figures of a usable file on stdout, one "name: value" a line; the exit
// status (64 for a refused file, its reason on stderr).
int CheckFirmware(const std::string& path, CliView& view);

}  // namespace orla::cli
