// The accessory behind the simulated adapter: characteristic lookups, the transfer and the
// checksum it reports.
#include <gtest/gtest.h>

#include "sim/checksum.h"
#include "sim_host.h"

namespace orla::sim::test {
namespace {

// Checks the accessory reached through the adapter: how it answers a characteristic lookup, which
// blocks it stores and what checksum it reads back. Most tests start from Linked, since these
// commands need a connection. A transfer then runs in a fixed order: the begin command, data
// blocks, the command 01 80, a read of the control value and the finishing command. What went over
// the link is compared with the literal events, and what the accessory kept is taken from
// GetRecords.
const Bytes kLookupDone{0x04, 0xFF, 0x06, 0x09, 0x05, 0x1A, 0x00, 0x00, 0x00};

TEST(SimLookup, AnswersAsTheCharacteristicIsSetUp) {
    struct Case {
        const char* what;
        Lookup lookup;
        int responses;
        Bytes events;
    };
    // The control value 00 00 comes with each handle.
    const Bytes found{0x04, 0xFF, 0x0B, 0x09, 0x05, 0x00, 0x00,
                      0x00, 0x05, 0x04, 0x25, 0x00, 0x00, 0x00};
    // Differs from the real answer only in the handle, 0x0125 instead of 0x0025. It comes first,
    // so a host that keeps the first handle it sees would write to the wrong place.
    const Bytes decoy{0x04, 0xFF, 0x0B, 0x09, 0x05, 0x00, 0x00,
                      0x00, 0x05, 0x04, 0x25, 0x01, 0x00, 0x00};
    // An error response ends the lookup by itself: kLookupDone does not follow it, unlike in the
    // other cases.
    const Bytes error{0x04, 0xFF, 0x0A, 0x01, 0x05, 0x00, 0x00, 0x00, 0x04, 0x08, 0x01, 0x00, 0x0A};
    const Case cases[] = {
        {"found", Lookup::Found, 1, found + kLookupDone},
        {"found twice, the real handle last", Lookup::Found, 2, decoy + found + kLookupDone},
        {"not found", Lookup::NotFound, 1, kLookupDone},
        {"error response", Lookup::ErrorRsp, 1, error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario scenario;
        scenario.control.lookup = c.lookup;
        scenario.control.responses = c.responses;
        auto link = Linked(scenario);
        EXPECT_EQ(Answer(*link, kFindControl), Status(0xB4, 0xFD, 0x00) + c.events);
    }
}

TEST(SimTransfer, StoresAcceptedBlocksAndReportsTheChosenChecksum) {
    // The bytes of a block rise by 7 and wrap at 256, as in the last one from its fourth byte on.
    // The block sums are 1096, 2888 and 1352, so the byte sum is 5336, or 0x14D8.
    const Bytes image = Block(0x10) + Block(0x80) + Block(0xF0);
    struct Case {
        const char* what;
        ChecksumMode mode;
        std::uint16_t expected;
    };
    const std::uint16_t crc = Crc16Arc(image);
    const std::uint16_t sum = ByteSum(image);
    const Case cases[] = {
        {"CRC-16/ARC", ChecksumMode::Crc16Arc, crc},
        {"byte sum", ChecksumMode::ByteSum, sum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario scenario;
        scenario.checksum = c.mode;
        // The third write to the data handle, counting the one before BEGIN_TRANSFER.
        scenario.refusedBlocks = {{3, 0x13}};
        auto link = Linked(scenario);
        // Blocks before BEGIN_TRANSFER are not part of the image.
        Answer(*link, WriteBlock(Block(0x55)));
        // Starts the image. The block with 0x55 sent before it is missing from the stored image
        // but still counts as data write 1, so 0x10 is write 2 and the first 0x80 is write 3, the
        // refused one.
        EXPECT_EQ(Answer(*link, WriteControl(0x01, 0xA5)), Status(0xB6, 0xFD, 0x00));
        EXPECT_EQ(Answer(*link, WriteBlock(Block(0x10))), Status(0xB6, 0xFD, 0x00));
        EXPECT_EQ(Answer(*link, WriteBlock(Block(0x80))), Status(0xB6, 0xFD, 0x13));
        // The same block again, now as write 4. The refused copy was not stored, so the image
        // holds this block once.
        EXPECT_EQ(Answer(*link, WriteBlock(Block(0x80))), Status(0xB6, 0xFD, 0x00));
        EXPECT_EQ(Answer(*link, WriteBlock(Block(0xF0))), Status(0xB6, 0xFD, 0x00));
        Answer(*link, WriteControl(0x01, 0x80));
        // The value is sent low byte first: a byte sum of 0x14D8 arrives as D8 14.
        const Bytes readRsp{0x04,
                            0xFF,
                            0x08,
                            0x0B,
                            0x05,
                            0x00,
                            0x00,
                            0x00,
                            0x02,
                            static_cast<std::uint8_t>(c.expected & 0xFF),
                            static_cast<std::uint8_t>(c.expected >> 8)};
        EXPECT_EQ(Answer(*link, kReadControl), Status(0x8A, 0xFD, 0x00) + readRsp);
        // Reading the checksum does not complete the transfer; only the control write A5 AB below
        // does.
        EXPECT_FALSE(link->GetRecords().finished);
        Answer(*link, WriteControl(0xA5, 0xAB));
        const Records records = link->GetRecords();
        EXPECT_EQ(records.image, image);
        EXPECT_TRUE(records.finished);
    }
}

TEST(SimTransfer, EachAccessoryInRangeKeepsWhatItReceived) {
    Scenario scenario;
    Device second;
    second.address = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    scenario.devices.push_back(second);
    MemoryLink link(scenario);
    Answer(link, kDeviceInit);
    // Laid out like kEstablishLink, with the second device's address in the last six bytes. The
    // length 09 covers three parameter bytes and the address.
    const Bytes toSecond{0x01, 0x09, 0xFE, 0x09, 0x00, 0x00, 0x00,
                         0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    Answer(link, toSecond);
    Answer(link, WriteControl(0x01, 0xA5));
    Answer(link, WriteBlock(Block(0x10)));
    Answer(link, WriteControl(0xA5, 0xAB));

    const Records records = link.GetRecords();
    // The accessories are listed in the order of the scenario's devices, whether or not a link was
    // made to them. The assertion protects the indexing below.
    ASSERT_EQ(records.accessories.size(), 2u);
    EXPECT_EQ(records.accessories[0].address, scenario.devices[0].address);
    EXPECT_EQ(records.accessories[0].image, Bytes{});
    EXPECT_EQ(records.accessories[0].transfers, 0);
    EXPECT_EQ(records.accessories[0].finishes, 0);
    EXPECT_EQ(records.accessories[1].address, second.address);
    EXPECT_EQ(records.accessories[1].image, Block(0x10));
    EXPECT_EQ(records.accessories[1].transfers, 1);
    EXPECT_EQ(records.accessories[1].finishes, 1);
    // The summary fields follow the accessory last linked to.
    EXPECT_EQ(records.image, Block(0x10));
    EXPECT_TRUE(records.finished);
}

TEST(SimTransfer, WrongChecksumMatchesNeitherAndReadStatusFailsTheRead) {
    Scenario scenario;
    scenario.checksum = ChecksumMode::Wrong;
    auto link = Linked(scenario);
    Answer(*link, WriteControl(0x01, 0xA5));
    Answer(*link, WriteBlock(Block(0)));
    Answer(*link, WriteControl(0x01, 0x80));
    const Bytes got = Answer(*link, kReadControl);
    // A 9-byte status and an 11-byte read response. The value takes up the last two bytes, at 18
    // and 19.
    ASSERT_EQ(got.size(), 20u);
    // The shift binds tighter than the bitwise or, so byte 19 becomes the high half: D8 14 would
    // give 0x14D8.
    const auto value = static_cast<std::uint16_t>(got[18] | got[19] << 8);
    EXPECT_NE(value, Crc16Arc(Block(0)));
    EXPECT_NE(value, ByteSum(Block(0)));

    scenario.readStatus = 0x17;
    // Linked takes the scenario by value, so the changed one needs a new link. The read then fails
    // with the given status and a value length of 0, even though no transfer was started.
    link = Linked(scenario);
    const Bytes failed{0x04, 0xFF, 0x06, 0x0B, 0x05, 0x17, 0x00, 0x00, 0x00};
    EXPECT_EQ(Answer(*link, kReadControl), Status(0x8A, 0xFD, 0x00) + failed);
}

}  // namespace
}  // namespace orla::sim::test
