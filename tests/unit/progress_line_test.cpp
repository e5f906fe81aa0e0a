// The progress bar's line at every terminal width: what it drops first, and that it never wraps.
#include <gtest/gtest.h>

#include "cli/progress_line.h"

namespace orla {
namespace {

ProgressFigures Midway() {
    ProgressFigures figures;
    figures.done = 0.45;
    figures.blocks = 3343;
    figures.totalBlocks = 7428;
    figures.bytesPerSecond = 1580;
    figures.secondsLeft = 47.7;
    return figures;
}

TEST(ProgressLine, ShortensToFitInsteadOfWrapping) {
    const struct {
        int columns;
        const char* line;
    } cases[] = {
        {120, "[#############.................]  45%  3343/7428 blocks  1.6 kB/s  0:48 left"},
        {77, "[#############.................]  45%  3343/7428 blocks  1.6 kB/s  0:48 left"},
        {76, "[#############.................]  45%  3343/7428 blocks  0:48 left"},
        {60, "[#############.................]  45%  0:48 left"},
        {48, "[#############................]  45%  0:48 left"},
        {40, "[#########............]  45%  0:48 left"},
        {28, " 45%  0:48 left"},
        {8, " 45%  0"},
    };
    for (const auto& c : cases) {
        const std::string line = ProgressLine(Midway(), c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(static_cast<int>(line.size()), c.columns) << c.columns;
    }
}

TEST(ProgressLine, ANoteTakesThePlaceOfTheRateAndTheTimeLeft) {
    ProgressFigures figures = Midway();
    figures.note = "no answer, sending block 3344 again";
    EXPECT_EQ(ProgressLine(figures, 80),
              "[#############.................]  45%  no answer, sending block 3344 again");
    EXPECT_EQ(ProgressLine(figures, 60),
              "[######.........]  45%  no answer, sending block 3344 again");
}

TEST(ProgressLine, TheAttemptGoesAfterTheRateAndTheBlocksButBeforeTheTimeLeft) {
    ProgressFigures figures = Midway();
    figures.attempt = "attempt 2 of 3";
    const struct {
        int columns;
        const char* line;
    } cases[] = {
        {100,
         "[#############.................]  45%  3343/7428 blocks  1.6 kB/s  0:48 left  attempt 2 "
         "of 3"},
        {85, "[#############.................]  45%  3343/7428 blocks  0:48 left  attempt 2 of 3"},
        {70, "[#############.................]  45%  0:48 left  attempt 2 of 3"},
        {60, "[#############.................]  45%  0:48 left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine(figures, c.columns), c.line) << c.columns;
    figures.note = "busy, sending block 3344 again";
    EXPECT_EQ(
        ProgressLine(figures, 100),
        "[#############.................]  45%  busy, sending block 3344 again  attempt 2 of 3");
}

}  // namespace
}  // namespace orla
