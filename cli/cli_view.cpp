#include "cli/cli_view.h"

#include <algorithm>
#include <string>

#include "cli/progress_line.h"
#include "update/firmware.h"
#include "update/pauses.h"

namespace orla {
namespace {

// Often enough to look alive, rarely enough to cost nothing next to a 10 ms block pace.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Where the terminal does not say.
constexpr int kDefaultColumns = 80;

}  // namespace

CliView::CliView(std::FILE* outStream, std::FILE* errStream, bool progress,
                 std::function<int()> terminalColumns)
    : out(outStream), err(errStream), showProgress(progress), columns(std::move(terminalColumns)) {}

void CliView::AppendLog(const std::string& text) {
    std::lock_guard lock(mutex);
    ClearBar();
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void CliView::SetProgressRange(int newLow, int newHigh) {
    std::lock_guard lock(mutex);
    low = newLow;
    high = newHigh;
    position = newLow;
    started = std::chrono::steady_clock::now();
}

void CliView::SetProgressPos(int newPosition) {
    std::lock_guard lock(mutex);
    position = newPosition;
    if (!showProgress || high <= low) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn < kRedrawInterval && position < high) return;
    lastDrawn = now;
    DrawBar();
}

void CliView::ShowMessage(const std::string& text) {
    Diagnostic("HALVERN: " + text);
}

void CliView::ExplainFailure(const FailureCause& cause) {
    Diagnostic("orla-cli: " + CauseLine(cause));
}

void CliView::ExplainPassOver(const std::string& reason) {
    Diagnostic("orla-cli: " + reason);
}

void CliView::SetProgressNote(const std::string& text) {
    std::lock_guard lock(mutex);
    note = text;
    if (!showProgress || high <= low) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDrawn < kRedrawInterval && !note.empty()) return;
    lastDrawn = now;
    DrawBar();
}

void CliView::SetAttempt(const std::string& text) {
    std::lock_guard lock(mutex);
    attempt = text;
}

void CliView::Diagnostic(const std::string& text) {
    std::lock_guard lock(mutex);
    ClearBar();
    std::fputs(text.c_str(), err);
    std::fputc('\n', err);
    std::fflush(err);
}

void CliView::ClearBar() {
    if (!barShown) return;
    std::fputs("\r\033[K", err);
    std::fflush(err);
    barShown = false;
}

void CliView::DrawBar() {
    const double span = high - low;
    ProgressFigures figures;
    figures.done = std::clamp((position - low) / span, 0.0, 1.0);
    figures.totalBlocks = static_cast<long>(BlockCount(static_cast<std::size_t>(high)));
    figures.blocks = std::min(figures.totalBlocks,
                              static_cast<long>(position - low) / static_cast<long>(kBlockSize));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    figures.bytesPerSecond = elapsed > 0 ? (position - low) / elapsed : 0;
    // The rate holds the pauses between blocks; those after the last one come on top.
    const double transferLeft =
        figures.bytesPerSecond > 0 ? std::max(high - position, 0) / figures.bytesPerSecond : 0;
    figures.secondsLeft = transferLeft + kPausesAfterLastBlock;
    figures.note = note;
    figures.attempt = attempt;
    const int width = columns ? columns() : 0;
    const std::string line = ProgressLine(figures, width > 0 ? width : kDefaultColumns);
    std::fprintf(err, "\r%s\033[K", line.c_str());
    std::fflush(err);
    barShown = true;
}

}  // namespace orla
