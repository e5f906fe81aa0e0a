/*
 * Sits between the update's reports and the real view, thinning out bar positions by time while
 * every other report passes straight through after a flush.
 */
#include "app/progress_pacer.h"

namespace orla {

void ProgressPacer::SetProgressPos(int position) {
    if (!pace.LetThrough(clock())) {
        // A newer position replaces the one held: if 40, 41 and 42 are all held back, Flush sends
        // only 42.
        held = position;
        return;
    }
    // Without this, a later Flush would move the bar back to an older position.
    held.reset();
    inner.SetProgressPos(position);
}

void ProgressPacer::Flush() {
    if (!held) return;
    inner.SetProgressPos(*held);
    held.reset();
}

void ProgressPacer::AppendLog(const std::string& text) {
    Flush();
    inner.AppendLog(text);
}

void ProgressPacer::SetProgressRange(int low, int high) {
    Flush();
    inner.SetProgressRange(low, high);
}

void ProgressPacer::ShowMessage(const std::string& text) {
    Flush();
    inner.ShowMessage(text);
}

void ProgressPacer::EnableUpdateButton(bool enable) {
    Flush();
    inner.EnableUpdateButton(enable);
}

void ProgressPacer::ExplainFailure(const FailureCause& cause) {
    Flush();
    inner.ExplainFailure(cause);
}

void ProgressPacer::SetProgressNote(const std::string& note) {
    Flush();
    inner.SetProgressNote(note);
}

void ProgressPacer::ExplainPassOver(const std::string& reason) {
    Flush();
    inner.ExplainPassOver(reason);
}

}  // namespace orla
