// orla-cli as a user or a script meets it: how it ends when its output goes away, when it is
// interrupted or misused, and what it says on stderr. Each row runs the real executable, most
// of them against orla-sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace orla {
namespace {

using test::SimProcess;

TEST(OrlaCli, AReaderThatStopsEarlyDoesNotEndTheRun) {
    // `orla-cli | head -1`: the run goes on to its own end after its stdout closed. The scan
    // request is refused, so the run fails soon after the pause that follows the adapter's init.
    SimProcess sim(ORLA_SIM_PATH, {"--status", "0xFE04:1:0x11"});
    const std::string errPath = ::testing::TempDir() + "orla-cli-pipe.stderr";
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port()}, errPath);
    EXPECT_EQ(test::ReadLine(cli.out), "Open <wireless update adapter> success\n");
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 1) << test::FileText(errPath);
    EXPECT_NE(test::FileText(errPath).find("HALVERN: Update fail,please retry again"),
              std::string::npos);
}

}  // namespace
}  // namespace orla
