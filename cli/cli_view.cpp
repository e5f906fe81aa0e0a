/*
 * Turns the reports of a run into terminal output: whole lines go through the board to its output
 * or error stream, and the progress bar goes into this view's row. The figures and notes behind
 * the bar are stored under the mutex, and reach the screen when SetProgressPos or SetProgressNote
 * redraws it, as often as the pace allows.
 */
#include "cli/cli_view.h"

#include <algorithm>
#include <string>

#include "cli/progress_line.h"
#include "update/firmware.h"
#include "update/pauses.h"

namespace orla {

CliView::CliView(ProgressBoard& sharedBoard, int boardRow, std::string linePrefix)
    : board(sharedBoard), row(boardRow), prefix(std::move(linePrefix)) {}

void CliView::AppendLog(const std::string& text) {
    board.WriteLine(row, board.Out(), prefix + text);
}

void CliView::SetProgressRange(int newLow, int newHigh) {
    std::lock_guard lock(mutex);
    low = newLow;
    high = newHigh;
    position = newLow;
    // The rate is measured from here, so each new range starts a fresh estimate.
    started = std::chrono::steady_clock::now();
}

void CliView::SetProgressPos(int newPosition) {
    std::unique_lock lock(mutex);
    position = newPosition;
    // A transfer's range is in bytes of the image: its blocks, once one is sent.
    const int block = static_cast<int>(kBlockSize);
    const int blocks = (position - low) / block;
    // Rounded up, so a short last block counts: a range of two and a half blocks gives 3, while
    // the blocks sent round down.
    const int of = (high - low + block - 1) / block;
    // Copied under the lock and called after it is released, so a tap may call back into this view
    // without deadlocking on the mutex.
    const auto tap = blocks > 0 ? progressTap : nullptr;
    if (board.Shown() && high > low &&
        // The bar's end is always drawn.
        pace.LetThrough(ProgressPace::Clock::now(), position >= high)) {
        DrawBar();
    }
    lock.unlock();
    if (tap) tap(blocks, of);
}

void CliView::TapProgress(std::function<void(int blocks, int of)> tap) {
    std::lock_guard lock(mutex);
    progressTap = std::move(tap);
}

void CliView::ShowMessage(const std::string& text) {
    Diagnostic("HALVERN: " + text);
}

void CliView::ExplainFailure(const FailureCause& cause) {
    Diagnostic("orla-cli: " + CauseLine(cause));
}

void CliView::ExplainPassOver(const std::string& reason) {
    if (passOvers && !passOvers->FirstTime(reason)) return;
    Diagnostic("orla-cli: " + reason);
}

void CliView::SetProgressNote(const std::string& text) {
    std::lock_guard lock(mutex);
    // Kept even when nothing is drawn now, so the next redraw shows it.
    note = text;
    if (!board.Shown() || high <= low) return;
    // A note that clears is drawn at once.
    if (!pace.LetThrough(ProgressPace::Clock::now(), note.empty())) return;
    DrawBar();
}

void CliView::SetAttempt(const std::string& text) {
    std::lock_guard lock(mutex);
    attempt = text;
}

void CliView::Diagnostic(const std::string& text) {
    board.WriteLine(row, board.Err(), prefix + text);
}

void CliView::SetAccessory(const std::string& address) {
    std::lock_guard lock(mutex);
    accessory = address;
}

// The caller holds the mutex and has checked that high exceeds low, since the span is a divisor.
void CliView::DrawBar() {
    const double span = high - low;
    ProgressFigures figures;
    figures.done = std::clamp((position - low) / span, 0.0, 1.0);
    figures.totalBlocks = static_cast<long>(BlockCount(static_cast<std::size_t>(high)));
    figures.blocks = std::min(figures.totalBlocks,
                              static_cast<long>(position - low) / static_cast<long>(kBlockSize));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // With 6000 of 10000 bytes done in 3 seconds the rate is 2000 bytes a second, which leaves 2
    // seconds plus the closing pauses. A rate of 0 leaves the pauses alone.
    figures.bytesPerSecond = elapsed > 0 ? (position - low) / elapsed : 0;
    // The rate holds the pauses between blocks; those after the last one come on top.
    const double transferLeft =
        figures.bytesPerSecond > 0 ? std::max(high - position, 0) / figures.bytesPerSecond : 0;
    figures.secondsLeft = transferLeft + kPausesAfterLastBlock;
    figures.note = note;
    figures.attempt = attempt;
    const std::string lead =
        prefix.empty() || accessory.empty() ? prefix : prefix + accessory + " ";
    const int room = board.Columns() - static_cast<int>(lead.size());
    board.SetRow(row, lead + ProgressLine(figures, room));
}

}  // namespace orla
