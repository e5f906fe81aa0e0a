// The report as the done set reads it while other sessions append to it: only what is new since
// the last look, a line still being written read once it is whole, each part under its header.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "line/report_file.h"
#include "update/device_address.h"

namespace orla::line {
namespace {

TEST(ReportFile, ReadUpdatedFollowsWhatOtherSessionsAppend) {
    const std::string path = ::testing::TempDir() + "orla-report-follow.csv";
    std::filesystem::remove(path);
    ReportFile report;
    ASSERT_TRUE(report.Open(path));
    std::map<hci::DeviceAddress, std::string> updated;
    ASSERT_TRUE(report.ReadUpdated(0x1234, updated));
    EXPECT_TRUE(updated.empty());
    const auto timeOf = [&updated](const char* address) {
        const auto found = updated.find(*ParseAddress(address));
        return found == updated.end() ? std::string("none") : found->second;
    };

    // Another session's line, and the start of one it is still writing.
    std::ofstream other(path, std::ios::app | std::ios::binary);
    other << "2026-12-16T19:03:54Z,A0:B1:C2:D3:E4:F5,0x1234,success,9.4,1,/dev/ttyACM1\n"
          << "2026-12-16T19:04:10Z,A0:B1:C2:D3:E4:F6,0x12" << std::flush;
    ASSERT_TRUE(report.ReadUpdated(0x1234, updated));
    EXPECT_EQ(timeOf("A0:B1:C2:D3:E4:F5"), "2026-12-16T19:03:54Z");
    EXPECT_EQ(timeOf("A0:B1:C2:D3:E4:F6"), "none");

    // Its line whole; this session's own line; then an earlier version's session with its
    // header and a line under it.
    other << "34,success,9.4,1,/dev/ttyACM1\n" << std::flush;
    ASSERT_TRUE(report.Append(std::chrono::system_clock::time_point{}, "A0:B1:C2:D3:E4:F7", 0x1234,
                              "success", 9.4, 1, "/dev/ttyACM0"));
    other << "time,outcome,address,image_crc16_arc\n"
          << "2026-12-16T19:05:00Z,success,A0:B1:C2:D3:E4:F8,0x1234\n"
          << "2026-12-16T19:05:30Z,success,A0:B1:C2:D3:E4:F9,0x4321\n"
          << std::flush;
    ASSERT_TRUE(report.ReadUpdated(0x1234, updated));
    EXPECT_EQ(timeOf("A0:B1:C2:D3:E4:F6"), "2026-12-16T19:04:10Z");
    EXPECT_EQ(timeOf("A0:B1:C2:D3:E4:F7"), "1970-01-01T00:00:00Z");
    EXPECT_EQ(timeOf("A0:B1:C2:D3:E4:F8"), "2026-12-16T19:05:00Z");
    EXPECT_EQ(timeOf("A0:B1:C2:D3:E4:F9"), "none");
    EXPECT_EQ(updated.size(), 4u);
}

}  // namespace
}  // namespace orla::line
