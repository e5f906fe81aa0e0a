// How a run looks on a terminal: log lines on stdout and nothing else there; message boxes,
// diagnostics and, on a terminal, a progress bar on stderr. Any thread may report through it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "update/update_view.h"

namespace orla {

class CliView : public UpdateView {
  public:
    // `columns` gives the terminal's width as the bar is drawn (it may change meanwhile).
    CliView(std::FILE* out, std::FILE* err, bool showProgress, std::function<int()> columns = {});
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
    // "orla-cli: <reason>" on stderr.
    void ExplainPassOver(const std::string& reason) override;

    // A diagnostic line on stderr, clear of the progress bar.
    void Diagnostic(const std::string& text);
    // Shown at the end of the progress bar's line ("attempt 2 of 3"); empty for none.
    void SetAttempt(const std::string& text);

  private:
    void ClearBar();
    void DrawBar();

    // Ctrl-C is reported from a thread of its own while the run reports from another.
    std::recursive_mutex mutex;
    std::FILE* out;
    std::FILE* err;
    bool showProgress;
    std::function<int()> columns;
    std::string note;
    std::string attempt;
    bool barShown = false;
    int low = 0;
    int high = 100;
    int position = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

}  // namespace orla
