// orla-cli against orla-sim, both as shipped, at real speed: about 84 seconds of mandated
// pauses. The accessory must end up holding exactly the application region of the image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "update/checksum.h"
#include "update/firmware.h"

namespace orla {
namespace {

[[maybe_unused]] const auto* const kOwnRuntime =
    ::testing::AddGlobalTestEnvironment(new test::OwnRuntimeFolder("orla-end-to-end-runtime"));

TEST(EndToEnd, OrlaCliUpdatesTheSimulatedAccessoryAtRealSpeed) {
    const std::string summaryPath = ::testing::TempDir() + "orla-end-to-end-summary.txt";
    test::SimProcess sim(ORLA_SIM_PATH, {"--once", "--summary", summaryPath});
    ASSERT_FALSE(sim.Port().empty());

    const auto started = std::chrono::steady_clock::now();
    const auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port()});
    ASSERT_GT(cli.pid, 0);
    const std::string log = test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 0) << log;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(sim.Finish(), 0);

    EXPECT_NE(log.find("    Write date success\nVerify......\n \n***********************    UPDATE "
                       "SUCCESS    ***********************\n \n \n"),
              std::string::npos)
        << log;
    // The mandated pauses alone take 83.68 s.
    EXPECT_GT(seconds, 83.68);

    const auto image = FirmwareImage(kUpdateImageId);
    std::vector<std::uint8_t> sent(image.begin() + kApplicationOffset, image.end());
    sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    char expected[96];
    std::snprintf(expected, sizeof expected, "image: %zu bytes, CRC-16/ARC 0x%04X, byte sum 0x%04X",
                  sent.size(), Crc16Arc(0, sent), ByteSum(0, sent));
    const std::string summary = test::FileText(summaryPath);
    EXPECT_NE(summary.find(expected), std::string::npos) << summary;
    EXPECT_NE(summary.find("finished: yes"), std::string::npos) << summary;
}

}  // namespace
}  // namespace orla
