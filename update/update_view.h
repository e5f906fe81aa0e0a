// The operations through which an update run reports to the person watching it. The dialog
// and the command line each implement them; the engine never prints anything itself.
#pragma once

#include <string>

#include "update/failure_cause.h"

namespace orla {

class UpdateView {
  public:
    virtual ~UpdateView() = default;
    // One log line, UTF-8, without a line end.
    virtual void AppendLog(const std::string& text) = 0;
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int position) = 0;
    // A message box with the caption "HALVERN" and an OK button; returns once it is closed.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void EnableUpdateButton(bool enable) = 0;

    // Why a step failed (which step, and why), beside the log line that reports the failure and
    // before the outcome's message box. A front end that has no place for it ignores it.
    virtual void ExplainFailure(const FailureCause&) {}
    // Why the progress bar is not moving (a block being sent again), beside the bar; empty once
    // it moves again. A front end that has no place for it ignores it.
    virtual void SetProgressNote(const std::string&) {}
    // Why the scan passed over an RV-KT9 that answered ("passed over RV-KT9 ...: why"), beside
    // its Found line. A front end that has no place for it ignores it.
    virtual void ExplainPassOver(const std::string&) {}
};

}  // namespace orla
