// Passes the worker's reports on to the dialog, the bar's position at the dialog's progress pace:
// waking the dialog's thread for every block cost more processor time than the rest of the
// update. A position held back goes out before any other report and when the run ends, so the
// dialog sees the reports in their order and the bar ends exactly where the run left it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "update/progress_pace.h"
#include "update/update_view.h"

namespace orla {

class ProgressPacer : public UpdateView {
  public:
    using Clock = ProgressPace::Clock;
    // `now` reads the clock; tests give one of their own.
    explicit ProgressPacer(UpdateView& dialog, std::function<Clock::time_point()> now = Clock::now)
        : inner(dialog), clock(std::move(now)) {}
    ProgressPacer(const ProgressPacer&) = delete;
    ProgressPacer& operator=(const ProgressPacer&) = delete;

    void AppendLog(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int position) override;
    void ShowMessage(const std::string& text) override;
    void EnableUpdateButton(bool enable) override;
    void ExplainFailure(const FailureCause& cause) override;
    void SetProgressNote(const std::string& note) override;
    void ExplainPassOver(const std::string& reason) override;
    // Sends the position held back, if any.
    void Flush();

  private:
    UpdateView& inner;
    std::function<Clock::time_point()> clock;
    std::optional<int> held;
    ProgressPace pace{kDialogProgressInterval};
};

}  // namespace orla
