#include "cli/cli_view.h"

#include <algorithm>
#include <string>

#include "update/firmware.h"

namespace orla {
namespace {

constexpr int kBarWidth = 30;
// Often enough to look alive, rarely enough to cost nothing next to a 10 ms block pace.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Duration(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    const long minutes = whole / 60;
    const long rest = whole % 60;
    return std::to_string(minutes) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

}  // namespace

CliView::CliView(std::FILE* outStream, std::FILE* errStream, bool progress)
    : out(outStream), err(errStream), showProgress(progress) {}

void CliView::AppendLog(const std::string& text) {
    ClearBar();
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void CliView::SetProgressRange(int newLow, int newHigh) {
    low = newLow;
    high = newHigh;
    position = newLow;
    started = std::chrono::steady_clock::now();
}

void CliView::SetProgressPos(int newPosition) {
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

void CliView::ExplainFailure(const std::string& cause) {
    Diagnostic("orla-cli: " + cause);
}

void CliView::Diagnostic(const std::string& text) {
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
    const double done = std::clamp((position - low) / span, 0.0, 1.0);
    const int filled = static_cast<int>(done * kBarWidth);
    const auto totalBlocks = static_cast<long>(BlockCount(static_cast<std::size_t>(high)));
    const long blocks =
        std::min(totalBlocks, static_cast<long>(position - low) / static_cast<long>(kBlockSize));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double rate = elapsed > 0 ? (position - low) / elapsed : 0;
    const double left = rate > 0 ? (high - position) / rate : 0;

    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::fprintf(err, "\r[%s] %3d%%  %ld/%ld blocks  %.1f kB/s  %s left\033[K", bar.c_str(),
                 static_cast<int>(done * 100), blocks, totalBlocks, rate / 1000,
                 Duration(std::max(left, 0.0)).c_str());
    std::fflush(err);
    barShown = true;
}

}  // namespace orla
