// orla-cli --all-adapters: one session per adapter, each on a thread of its own in this one
// process, with its own port, its own view (every line led by the port) and, where asked, its
// own HCI log. The line's memory, which they share, keeps them off each other's accessories.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_view.h"
#include "cli/progress_board.h"
#include "cli/session.h"

namespace orla::cli {

// Runs a session on every port at once until each is over. `settings` are those of every
// session; `view` tells what concerns them all. The exit status: 2 when no adapter's port
// opened for an update, 130 when Ctrl-C cut an update short, 1 when any update failed (or,
// without --repeat, none was made), otherwise 0; 73 when an HCI log cannot be created.
int RunOnAllAdapters(const std::vector<std::string>& ports, ProgressBoard& board, CliView& view,
                     const SessionSettings& settings, const std::optional<std::string>& hciLog);

}  // namespace orla::cli
