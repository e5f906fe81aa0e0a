// The HCI log's file layout, which Wireshark and other tools read: header, then one record per
// packet with its direction and time.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "cli/btsnoop.h"

namespace orla {
namespace {

// Reads a finished log back as raw bytes and compares fields at fixed offsets, decoding each
// four-byte field most significant byte first. The other tests cover a path that cannot be opened
// and how a log's name is built from a file and a port. BigEndian32 checks no bounds, so the
// file's size has to be asserted before it is called.
std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                      bytes[at + 3]);
}

TEST(Btsnoop, HeaderThenOneRecordPerPacketWithDirectionAndTime) {
    const std::string path = ::testing::TempDir() + "orla-btsnoop-test.log";
    const std::array<std::uint8_t, 4> cancel{0x01, 0x05, 0xFE, 0x00};
    const std::array<std::uint8_t, 9> status{0x04, 0xFF, 0x06, 0x7F, 0x06, 0x00, 0x05, 0xFE, 0x00};
    {
        // The inner scope destroys the writer before the file is read back.
        BtsnoopWriter writer(path);
        ASSERT_TRUE(writer.IsOpen());
        writer.Record(hci::Direction::Sent, cancel);
        writer.Record(hci::Direction::Received, status);
    }
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    // A 16-byte file header, then a 24-byte header before each packet, 77 bytes in all.
    ASSERT_EQ(bytes.size(), 16u + 24u + 4u + 24u + 9u);

    // The explicit length 8 keeps the closing zero byte in the comparison; without it the string
    // would end after seven characters.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("btsnoop\0", 8));
    EXPECT_EQ(BigEndian32(bytes, 8), 1u);      // version
    EXPECT_EQ(BigEndian32(bytes, 12), 1002u);  // H4: each packet starts with its type byte

    struct Expected {
        std::size_t at;
        std::uint32_t length;
        std::uint32_t flags;  // bit 0 received, bit 1 command or event
    };
    // The second record starts at 44, right after the first one's four packet bytes. A sent
    // command gives flags 2, a received event 1 + 2 = 3.
    for (const Expected& record : {Expected{16, 4, 0x02}, Expected{16 + 24 + 4, 9, 0x03}}) {
        EXPECT_EQ(BigEndian32(bytes, record.at), record.length);
        // Both length fields match because the packet is stored whole.
        EXPECT_EQ(BigEndian32(bytes, record.at + 4), record.length);
        EXPECT_EQ(BigEndian32(bytes, record.at + 8), record.flags);
        EXPECT_EQ(BigEndian32(bytes, record.at + 12), 0u);
        // Microseconds since year 0: after 2020 (0x00E2...) and before 2100.
        const std::uint64_t time = std::uint64_t{BigEndian32(bytes, record.at + 16)} << 32 |
                                   BigEndian32(bytes, record.at + 20);
        EXPECT_GT(time, 0x00E2'0000'0000'0000ULL);
        EXPECT_LT(time, 0x00EB'0000'0000'0000ULL);
    }
    EXPECT_EQ(bytes[16 + 24], 0x01);
    EXPECT_EQ(bytes.back(), 0x00);
}

TEST(Btsnoop, AFileThatCannotBeCreatedIsReported) {
    BtsnoopWriter writer("/nonexistent-folder/run.btsnoop");
    EXPECT_FALSE(writer.IsOpen());
}

TEST(Btsnoop, EachAdapterLogsToTheFileNamedWithItsPort) {
    // The port's last path component goes before the extension. Only a dot inside the file name
    // starts one: logs.d/run has none, and neither does .btsnoop, whose dot leads the name.
    const struct {
        std::string file;
        std::string port;
        std::string path;
    } cases[] = {
        {"run.btsnoop", "/dev/ttyACM0", "run.ttyACM0.btsnoop"},
        {"logs/run.btsnoop", "COM3", "logs/run.COM3.btsnoop"},
        {"run.1.btsnoop", "\\\\.\\COM12", "run.1.COM12.btsnoop"},
        {"run", "/dev/ttyUSB1", "run.ttyUSB1"},
        {"logs.d/run", "/dev/ttyUSB1", "logs.d/run.ttyUSB1"},
        {"logs/.btsnoop", "/dev/ttyACM0", "logs/.btsnoop.ttyACM0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdapterLogPath(c.file, c.port), c.path) << c.file << " " << c.port;
}

}  // namespace
}  // namespace orla
