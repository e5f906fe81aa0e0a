// --scan: who is in range, one line each on stdout, with nothing written to any accessory.
#pragma once

#include <string>

#include "cli/cli_view.h"
#include "link/serial_link.h"
#include "update/stages.h"

namespace orla::cli {

// "A0:B1:C2:D3:E4:F5  public   -55 dBm  RV-KT9"; a device of another name is marked.
std::string ScanLine(const ScannedDevice& device);

// Scans once over the adapter's port, which the link holds closed, and lists who answered; the
// exit status.
int ScanAndList(SerialLink& link, CliView& view, const RunOptions& options);

}  // namespace orla::cli
