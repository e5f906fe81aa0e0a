// orla-cli --upgrade-record: the record's owner brings the line's record to the version this
// orla-cli writes, or makes it; the only way an existing record's tables change.
#pragma once

#include "cli/cli_view.h"
#include "cli/options.h"

namespace orla::cli {

// The record's version before and after on stdout, one "record version ...: " line each; why
// not on stderr. The exit status: 0 upgraded, or nothing to do; 1 the database did not answer;
// 64 a connection string libpq cannot read; 73 refused, by the server or for the stations
// connected to the record.
int UpgradeRecord(const Options& options, CliView& view);

}  // namespace orla::cli
