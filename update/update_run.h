// One update run: the stages in their fixed order with their pauses, the log lines that frame
// them, and the two ways a run ends. The caller opens the port (OpenForUpdate) and then runs
// UpdateWorker, on a thread of its own where a user interface must stay responsive.
#pragma once

#include <functional>
#include <stop_token>

#include "link/serial_link.h"
#include "update/stages.h"

namespace orla {

// The outcome box of a run that failed.
inline constexpr char kUpdateFailMessage[] = "Update fail,please retry again";

enum class RunOutcome {
    Succeeded,
    Failed,
    // The scan ended with no accessory to take; reported like any other failure, unless the
    // run was told it is quiet then.
    NotFound,
    Stopped,
};

// Reopens the port that the adapter search found, for a run, and logs whether that worked; a
// failure's cause goes to the view's ExplainFailure.
bool OpenForUpdate(SerialLink& link, UpdateView& view);

// Runs every stage over an open port, reports the outcome, closes the port and enables the
// Update button. After a stop request it ends at its next wait or pause, closes the port and
// makes no further call on the view; a run stopped once the finish command was accepted
// (in the pause after it) has succeeded all the same.
RunOutcome UpdateWorker(ByteStream& stream, const std::function<void()>& closePort,
                        UpdateView& view, UpdateState& state, const RunOptions& options,
                        std::stop_token stop);

// Initialises the adapter and lets one scan run its whole time without taking any device, then
// closes the port. Who answered is left in state.scanned; Succeeded even when nobody did.
RunOutcome ScanForDevices(ByteStream& stream, const std::function<void()>& closePort,
                          UpdateView& view, UpdateState& state, const RunOptions& options,
                          std::stop_token stop);

}  // namespace orla
