/*
 * Lays out one progress line by trying tails of text from the fullest to the shortest behind a
 * full-width bar. If none fits, the bar shrinks around the shortest tail, and below its minimum
 * width it is left out and the text cut.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace orla {
namespace {

constexpr int kBarWidth = 30;
constexpr int kNarrowestBar = 10;

// Expects `done` between 0 and 1: 0.5 at width 30 gives 15 '#' and 15 '.'.
std::string Bar(double done, int width) {
    const int filled = static_cast<int>(done * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(static_cast<std::size_t>(width), '.');
    return "[" + bar + "]";
}

// Rounds to the nearest second, so 89.6 gives "1:30"; a negative time shows as "0:00". Minutes run
// on past 59.
std::string Duration(double seconds) {
    const auto whole = static_cast<long>(std::max(seconds, 0.0) + 0.5);
    char text[24];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string ProgressLine(const ProgressFigures& figures, int columns) {
    const auto fits = [columns](const std::string& line) {
        return static_cast<int>(line.size()) < columns;
    };
    char percent[8];
    // Truncated rather than rounded, so 0.999 still reads 99% and 100% appears only when all is
    // done.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(figures.done * 100));
    char blocks[48];
    std::snprintf(blocks, sizeof blocks, "  %ld/%ld blocks", figures.blocks, figures.totalBlocks);
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f kB/s", figures.bytesPerSecond / 1000);
    const std::string left = "  " + Duration(figures.secondsLeft) + " left";

    // The fullest that fits, the bar at its full width; then the bar narrows for the shortest.
    const std::string attempt = figures.attempt.empty() ? "" : "  " + figures.attempt;
    // Order matters: the first that fits wins, and the last must be the shortest, since the
    // narrowed bar is sized around it.
    const std::vector<std::string> tails =
        figures.note.empty()
            ? std::vector<std::string>{blocks + std::string(rate) + left + attempt,
                                       blocks + left + attempt, left + attempt, left}
            : std::vector<std::string>{"  " + figures.note + attempt, "  " + figures.note};
    for (const auto& tail : tails) {
        const std::string line = Bar(figures.done, kBarWidth) + " " + percent + tail;
        if (fits(line)) return line;
    }
    const std::string tail = tails.back();
    // The 3 is the bar's two brackets and the space after it. At 40 columns, " 50%" and "  1:30
    // left" take 15, so the bar gets 40 - 1 - 15 - 3 = 21 cells and the line is 39 long.
    const int room = columns - 1 - static_cast<int>(std::string(percent).size() + tail.size()) - 3;
    if (room >= kNarrowestBar) return Bar(figures.done, room) + " " + percent + tail;
    // Too narrow for a bar: the figures alone, cut to the width.
    std::string line = std::string(percent) + tail;
    // The clamp keeps a width of 0 from going negative and never lengthens the line.
    line.resize(
        static_cast<std::size_t>(std::clamp(columns - 1, 0, static_cast<int>(line.size()))));
    return line;
}

}  // namespace orla
