// --scan: who is in range, one line each on stdout, with nothing written to any accessory; and
// looking, without a word on stdout, for an accessory to come back into range.
#pragma once

#include <chrono>
#include <stop_token>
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

enum class Lookout {
    Seen,
    // No scan that began within the time given heard it.
    NotSeen,
    // The port did not open or the adapter failed a scan; the view was told why.
    AdapterFailed,
    Stopped,
};

// Scans over the adapter's port, which the link holds closed, one whole scan after another
// until the RV-KT9 at this address answers (at or above the choice's minimum signal, if any),
// starting none after `within` has passed. Only the adapter's failures reach the view.
Lookout LookFor(SerialLink& link, UpdateView& view, const RunOptions& options,
                const hci::DeviceAddress& address, std::chrono::seconds within,
                std::stop_token stop);

}  // namespace orla::cli
