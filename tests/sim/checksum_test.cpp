// The simulator's checksums against their published check values.
#include <gtest/gtest.h>

#include <string_view>

#include "sim/checksum.h"

namespace orla::sim {
namespace {

TEST(SimChecksum, MatchesPublishedCheckValues) {
    constexpr std::string_view kCheck = "123456789";
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(kCheck.data()), kCheck.size());
    EXPECT_EQ(Crc16Arc(bytes), 0xBB3D);
    EXPECT_EQ(ByteSum(bytes), 0x01DD);
    EXPECT_EQ(Crc16Arc({}), 0x0000);
    // The sum wraps modulo 65,536.
    const std::vector<std::uint8_t> ones(258, 0xFF);
    EXPECT_EQ(ByteSum(ones), static_cast<std::uint16_t>(258 * 0xFF));
}

}  // namespace
}  // namespace orla::sim
