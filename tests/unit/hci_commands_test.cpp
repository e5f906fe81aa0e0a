// Every command packet, byte for byte as the adapter expects it.
#include <gtest/gtest.h>

#include <vector>

#include "hci/commands.h"

namespace orla::hci {
namespace {

// Compares the packets of the command builders with byte sequences written out by hand. A packet
// is 0x01, the opcode low byte first, a length byte and the parameters. The builders return arrays
// whose size is part of their type, so this helper copies them into vectors that fit one table,
// and the test loop then checks contents and length together.
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& packet) {
    return {packet.begin(), packet.end()};
}

std::vector<std::uint8_t> DeviceInitBytes() {
    std::vector<std::uint8_t> bytes{0x01, 0x00, 0xFE, 0x26, 0x08, 0x05};
    // The length byte 0x26 announces 38 parameter bytes; with the 4 bytes before them that makes
    // 42. All after 0x08 and 0x05 are zero.
    bytes.resize(42, 0x00);
    return bytes;
}

struct PacketCase {
    const char* what;
    std::vector<std::uint8_t> built;
    std::vector<std::uint8_t> expected;
};

TEST(HciCommands, EveryPacketByteForByte) {
    // Sixteen different values, so a swapped, repeated or missing byte shows in the comparison.
    const std::array<std::uint8_t, 16> block{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // Multi-byte values go out low byte first: 0xA501 appears as 01 A5. An interval counts units
    // of 1.25 ms, so 6 stands for 7.5 ms. The data block's length 0x14 is 20: two bytes of
    // connection handle, two of attribute handle and 16 of data.
    const PacketCase cases[] = {
        {"device init: central, 5 scan responses, zero keys", Bytes(GapDeviceInit()),
         DeviceInitBytes()},
        {"minimum connection interval 7.5 ms",
         Bytes(GapSetParam(kTgapConnEstIntMin, 6)),
         {0x01, 0x30, 0xFE, 0x03, 0x15, 0x06, 0x00}},
        {"maximum connection interval 7.5 ms",
         Bytes(GapSetParam(kTgapConnEstIntMax, 6)),
         {0x01, 0x30, 0xFE, 0x03, 0x16, 0x06, 0x00}},
        {"discovery of all devices, active scan",
         Bytes(GapDeviceDiscoveryRequest()),
         {0x01, 0x04, 0xFE, 0x03, 0x03, 0x01, 0x00}},
        {"discovery cancel", Bytes(GapDeviceDiscoveryCancel()), {0x01, 0x05, 0xFE, 0x00}},
        {"link request always names a public address",
         Bytes(GapEstablishLinkRequest({0x11, 0x22, 0x33, 0x44, 0x55, 0xC6})),
         {0x01, 0x09, 0xFE, 0x09, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xC6}},
        {"control lookup on connection 0",
         Bytes(GattReadUsingCharUuid(0x0000, 0xFFF1)),
         {0x01, 0xB4, 0xFD, 0x08, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xF1, 0xFF}},
        {"data lookup, connection handle low byte first",
         Bytes(GattReadUsingCharUuid(0x0A41, 0xFFF6)),
         {0x01, 0xB4, 0xFD, 0x08, 0x41, 0x0A, 0x01, 0x00, 0xFF, 0xFF, 0xF6, 0xFF}},
        {"begin transfer to control handle 0x0025",
         Bytes(GattWriteNoRsp(0x0000, 0x0025, 0xA501)),
         {0x01, 0xB6, 0xFD, 0x06, 0x00, 0x00, 0x25, 0x00, 0x01, 0xA5}},
        {"checksum request",
         Bytes(GattWriteNoRsp(0x0001, 0x0025, 0x8001)),
         {0x01, 0xB6, 0xFD, 0x06, 0x01, 0x00, 0x25, 0x00, 0x01, 0x80}},
        {"finish update",
         Bytes(GattWriteNoRsp(0x0001, 0x0025, 0xABA5)),
         {0x01, 0xB6, 0xFD, 0x06, 0x01, 0x00, 0x25, 0x00, 0xA5, 0xAB}},
        {"data block of 16 bytes",
         Bytes(GattWriteNoRsp(0x0001, 0x0028, block)),
         {0x01, 0xB6, 0xFD, 0x14, 0x01, 0x00, 0x28, 0x00, 0x00, 0x11, 0x22, 0x33,
          0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"checksum read",
         Bytes(GattReadCharValue(0x0001, 0x0025)),
         {0x01, 0x8A, 0xFD, 0x04, 0x01, 0x00, 0x25, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.what;
        // The length byte at index 3 leaves out the 4 bytes up to and including itself: the link
        // request has 0x09 there and 13 bytes in all. This also catches a slip in the table's own
        // length byte.
        EXPECT_EQ(c.built.size(), c.expected[3] + 4u) << c.what << ": length byte";
    }
}

TEST(HciCommands, OpcodeOfAPacket) {
    // The opcode is read back from the finished packet, so 00 FE must give 0xFE00 again.
    EXPECT_EQ(CommandOpcode(GapDeviceInit()), kGapDeviceInit);
    EXPECT_EQ(CommandOpcode(GattReadCharValue(1, 2)), kGattReadCharValue);
}

}  // namespace
}  // namespace orla::hci
