// The dialog's worker reports through the pacer: positions in a burst are held back, but every
// other report and the end of the run bring the last one out first, in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/progress_pacer.h"

namespace orla {
namespace {

// Records each report as one line.
class RecordingView : public UpdateView {
  public:
    void AppendLog(const std::string& text) override { seen.push_back("log " + text); }
    void SetProgressRange(int low, int high) override {
        seen.push_back("range " + std::to_string(low) + " " + std::to_string(high));
    }
    void SetProgressPos(int position) override {
        seen.push_back("pos " + std::to_string(position));
    }
    void ShowMessage(const std::string& text) override { seen.push_back("message " + text); }
    void EnableUpdateButton(bool enable) override { seen.push_back(enable ? "enable" : "disable"); }
    std::vector<std::string> seen;
};

// A clock that moves only when told.
struct StillClock {
    ProgressPacer::Clock::time_point now = ProgressPacer::Clock::now();
    std::function<ProgressPacer::Clock::time_point()> Reader() {
        return [this] { return now; };
    }
};

TEST(ProgressPacer, ABurstOfPositionsGivesTheFirstAndTheLastBeforeTheNextReport) {
    RecordingView view;
    StillClock clock;
    ProgressPacer pacer(view, clock.Reader());
    pacer.SetProgressRange(0, 1000);
    for (int position = 16; position <= 800; position += 16)
        pacer.SetProgressPos(position);
    pacer.AppendLog("Verify......");
    pacer.SetProgressPos(1000);
    pacer.Flush();
    pacer.Flush();
    EXPECT_EQ(view.seen, (std::vector<std::string>{"range 0 1000", "pos 16", "pos 800",
                                                   "log Verify......", "pos 1000"}));
}

TEST(ProgressPacer, APosition50msAfterTheLastOneSentGoesOutAtOnce) {
    RecordingView view;
    StillClock clock;
    ProgressPacer pacer(view, clock.Reader());
    pacer.SetProgressPos(16);
    clock.now += std::chrono::milliseconds(49);
    pacer.SetProgressPos(24);
    clock.now += std::chrono::milliseconds(1);
    pacer.SetProgressPos(32);
    EXPECT_EQ(view.seen, (std::vector<std::string>{"pos 16", "pos 32"}));
    // Nothing is held back, so nothing more comes out.
    pacer.Flush();
    EXPECT_EQ(view.seen.size(), 2u);
}

}  // namespace
}  // namespace orla
