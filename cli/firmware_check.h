// orla-cli's firmware files: the one --firmware sends, and --check-firmware, which only says
// what a file would send; with --trust, only files signed by a trusted key.
#pragma once

#include <string>

#include "cli/cli_view.h"
#include "cli/options.h"
#include "update/firmware_file.h"

namespace orla::cli {

// Reads and checks the --firmware file, and with --trust its signature before anything else. A
// usable one has its figures, its signer and any trimmed erased bytes told on stderr; a refused
// one its reason. True when it is usable; `signedBy` gets the key id of its good signature, or
// nothing without --trust.
bool LoadFirmware(const Options& options, CliView& view, FirmwareFile& file, std::string& signedBy);

// --check-firmware: the figures of a usable file on stdout, one "name: value" a line, and with
// --trust its signature's; the exit status (64 for a refused file, its reason on stderr).
int CheckFirmware(const Options& options, CliView& view);

}  // namespace orla::cli
