// How a run looks on a terminal: log lines on stdout and nothing else there; message boxes,
// diagnostics and, on a terminal, a progress bar on stderr. Any thread may report through it.
// On a bench of several adapters each has a view of its own, its lines led by its port.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "cli/pass_over_notes.h"
#include "cli/progress_board.h"
#include "update/progress_pace.h"
#include "update/update_view.h"

namespace orla {

class CliView : public UpdateView {
  public:
    // Draws its progress in the board's `row`. `prefix` leads every line ("[/dev/ttyACM0] "),
    // and with one the progress line names the accessory too.
    explicit CliView(ProgressBoard& board, int row = 0, std::string prefix = {});
    void AppendLog(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int position) override;
    void ShowMessage(const std::string& text) override;
    // There is no button on a command line.
    void EnableUpdateButton(bool) override {}
    // "orla-cli: <where>: <why>" on stderr.
    void ExplainFailure(const FailureCause& cause) override;
    // Shown in the progress bar's line instead of the rate and the time left.
    void SetProgressNote(const std::string& note) override;
    // "orla-cli: <reason>" on stderr; with notes, only the first time for its accessory and
    // reason.
    void ExplainPassOver(const std::string& reason) override;
    // Shares what was passed over with every view that has the same notes.
    void SayPassOversOnce(cli::PassOverNotes& shared) { passOvers = &shared; }

    // A diagnostic line on stderr, clear of the progress bar.
    void Diagnostic(const std::string& text);
    // Shown at the end of the progress bar's line ("attempt 2 of 3"); empty for none.
    void SetAttempt(const std::string& text);
    // The accessory the run took, for the progress line of a view with a prefix.
    void SetAccessory(const std::string& address);
    // Told the blocks sent so far and of how many, at each block of a transfer, on the thread
    // that sends them.
    void TapProgress(std::function<void(int blocks, int of)> tap);

  private:
    void DrawBar();

    // Ctrl-C is reported from a thread of its own while the run reports from another.
    std::mutex mutex;
    ProgressBoard& board;
    int row;
    std::string prefix;
    cli::PassOverNotes* passOvers = nullptr;
    std::function<void(int blocks, int of)> progressTap;
    std::string accessory;
    std::string note;
    std::string attempt;
    int low = 0;
    int high = 100;
    int position = 0;
    std::chrono::steady_clock::time_point started;
    ProgressPace pace{kTerminalProgressInterval};
};

}  // namespace orla
