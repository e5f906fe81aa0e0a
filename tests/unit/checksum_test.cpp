// The two checksums the accessory may report: CRC-16/ARC and the byte sum modulo 65,536.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "update/checksum.h"

namespace orla {
namespace {

std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// CRC-16/ARC one bit at a time, independent of the table under test.
std::uint16_t BitwiseCrc16Arc(std::uint8_t byte) {
    std::uint16_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                             : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(Checksums, CatalogueCheckValues) {
    EXPECT_EQ(Crc16Arc(0, AsBytes("123456789")), 0xBB3D);
    EXPECT_EQ(ByteSum(0, AsBytes("123456789")), 477);
    EXPECT_EQ(Crc16Arc(0, {}), 0);
    EXPECT_EQ(ByteSum(0, {}), 0);
}

// From 0, the CRC of a single byte is that byte's table entry, so this checks all 256 of them.
TEST(Checksums, EveryTableEntryMatchesTheBitwiseCrc) {
    for (int value = 0; value < 256; ++value) {
        const std::uint8_t byte = static_cast<std::uint8_t>(value);
        EXPECT_EQ(Crc16Arc(0, std::span(&byte, 1)), BitwiseCrc16Arc(byte)) << "byte " << value;
    }
}

TEST(Checksums, ByteSumWrapsModulo65536) {
    const std::vector<std::uint8_t> ff300(300, 0xFF);
    EXPECT_EQ(ByteSum(0, ff300), 300 * 255 % 65536);
    const std::uint8_t two = 2;
    EXPECT_EQ(ByteSum(0xFFFF, std::span(&two, 1)), 1);
}

// The transfer keeps both checksums block by block; the result must not depend on the split.
TEST(Checksums, RunningUpdatesEqualOneUpdateOverTheWhole) {
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const std::span<const std::uint8_t> all(bytes);
    for (const std::size_t piece : {1u, 16u, 333u}) {
        SCOPED_TRACE(piece);
        std::uint16_t crc = 0;
        std::uint16_t sum = 0;
        for (std::size_t at = 0; at < all.size(); at += piece) {
            const auto part = all.subspan(at, std::min(piece, all.size() - at));
            crc = Crc16Arc(crc, part);
            sum = ByteSum(sum, part);
        }
        EXPECT_EQ(crc, Crc16Arc(0, all));
        EXPECT_EQ(sum, ByteSum(0, all));
    }
}

}  // namespace
}  // namespace orla
