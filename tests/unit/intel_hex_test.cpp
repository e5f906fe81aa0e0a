// Intel HEX read into a flash image: each record type, the fill of unset addresses, and each
// refusal with the line it names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "update/intel_hex.h"

namespace orla {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCapacity = 0x20000;

std::string Record(std::uint8_t type, std::uint16_t address,
                   std::initializer_list<std::uint8_t> data) {
    return IntelHexRecord(type, address, data);
}

const std::string kEnd = ":00000001FF\r\n";

// `length` bytes of 0xFF with `set` written over them from their offsets.
Bytes Image(std::size_t length, const std::vector<std::pair<std::size_t, Bytes>>& set) {
    Bytes image(length, 0xFF);
    for (const auto& [at, bytes] : set)
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    return image;
}

HexImage Read(const std::string& text) {
    std::istringstream in(text);
    return ReadIntelHex(in, kCapacity);
}

TEST(IntelHex, EachRecordTypeBuildsTheImage) {
    const struct {
        const char* what;
        std::string text;
        Bytes image;
    } cases[] = {
        {"data records with a gap, which reads as erased",
         Record(0, 0x0000, {0x02, 0x28, 0x00}) + Record(0, 0x0008, {0xA5}) + kEnd,
         Image(9, {{0, {0x02, 0x28, 0x00}}, {8, {0xA5}}})},
        {"LF line ends, lower-case digits, blank lines and blanks around a record",
         ":03000000022800d3\n\n  :01000800a552  \n:00000001ff\n\n",
         Image(9, {{0, {0x02, 0x28, 0x00}}, {8, {0xA5}}})},
        {"CR alone ends a line, as old Mac tools write it",
         ":03000000022800D3\r\r:01000800A552\r:00000001FF\r",
         Image(9, {{0, {0x02, 0x28, 0x00}}, {8, {0xA5}}})},
        {"a UTF-8 byte-order mark before the first record",
         "\xEF\xBB\xBF" + Record(0, 0x0008, {0xA5}) + kEnd, Image(9, {{8, {0xA5}}})},
        {"a record that ends on offset 0xFFFF",
         Record(4, 0, {0x00, 0x01}) + Record(0, 0xFFFE, {0x44, 0x45}) + kEnd,
         Image(0x20000, {{0x1FFFE, {0x44, 0x45}}})},
        {"extended segment address (02): paragraphs of 16 bytes",
         Record(2, 0, {0x10, 0x00}) + Record(0, 0x0002, {0x11, 0x22}) + kEnd,
         Image(0x10004, {{0x10002, {0x11, 0x22}}})},
        {"extended linear address (04): 64 KiB each",
         Record(0, 0, {0x33}) + Record(4, 0, {0x00, 0x01}) + Record(0, 0xFFFE, {0x44}) +
             Record(4, 0, {0x00, 0x00}) + Record(0, 0x0001, {0x55}) + kEnd,
         Image(0x1FFFF, {{0, {0x33, 0x55}}, {0x1FFFE, {0x44}}})},
        {"start addresses (03, 05) are skipped",
         Record(3, 0, {0x00, 0x00, 0x28, 0x00}) + Record(5, 0, {0x00, 0x00, 0x28, 0x00}) +
             Record(0, 0x0001, {0x66}) + kEnd,
         Image(2, {{1, {0x66}}})},
        {"a byte set twice to the same value",
         Record(0, 0x0000, {0x01, 0x02}) + Record(0, 0x0001, {0x02, 0x03}) + kEnd,
         Bytes{0x01, 0x02, 0x03}},
        {"0xFF past the capacity is taken and dropped",
         Record(0, 0x0000, {0x77}) + Record(4, 0, {0x00, 0x02}) + Record(0, 0x0000, {0xFF}) + kEnd,
         Bytes{0x77}},
        {"only the end-of-file record", kEnd, Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HexImage image = Read(c.text);
        EXPECT_EQ(image.error, HexError::None) << DescribeHexError(image, kCapacity);
        EXPECT_EQ(image.bytes, c.image);
    }
}

TEST(IntelHex, EachFaultIsRefusedWithItsLine) {
    const std::string first = Record(0, 0x0000, {0x02, 0x28, 0x00});
    const struct {
        const char* what;
        std::string text;
        HexError error;
        std::size_t line;
        std::string said;
    } cases[] = {
        {"a line that is not a record", first + "S1130000\r\n" + kEnd, HexError::NotARecord, 2,
         "not a record"},
        {"a character that is not a hex digit", first + first + ":01000800G552\r\n" + kEnd,
         HexError::BadDigits, 3, "pairs of hex digits"},
        {"an odd number of digits", ":03000000022800D\r\n" + kEnd, HexError::BadDigits, 1,
         "pairs of hex digits"},
        {"a byte count of 3 over 2 bytes", ":030000000228D3\r\n" + kEnd, HexError::BadLength, 1,
         "byte count"},
        {"a record too short for its frame", ":0000\r\n", HexError::BadLength, 1, "byte count"},
        {"a wrong checksum", first + ":01000800A553\r\n" + kEnd, HexError::BadChecksum, 2,
         "checksum 0x53, but the record's bytes call for 0x52"},
        {"record type 06", Record(6, 0, {}) + kEnd, HexError::UnknownType, 1, "record type 0x06"},
        {"a linear address record of one byte", first + Record(4, 0, {0x01}) + kEnd,
         HexError::BadAddress, 2, "two bytes"},
        {"two records that disagree on a byte", first + "\r\n" + Record(0, 0x0002, {0x01}) + kEnd,
         HexError::Conflict, 3, "sets the byte at 0x0002 to 0x01, which line 1 set to 0x00"},
        {"the same address reached through a segment",
         Record(4, 0, {0x00, 0x01}) + Record(0, 0, {0x10}) + Record(2, 0, {0x10, 0x00}) +
             Record(0, 0, {0x20}) + kEnd,
         HexError::Conflict, 4, "sets the byte at 0x10000 to 0x20, which line 2 set to 0x10"},
        {"a record whose data runs past offset 0xFFFF",
         first + Record(4, 0, {0x00, 0x01}) + Record(0, 0xFFFF, {0x01, 0x02}) + kEnd,
         HexError::PastOffsetRange, 3,
         "its 2 data bytes from offset 0xFFFF run past offset 0xFFFF, where a record's addresses "
         "end; split it at the 64 KiB boundary"},
        {"the same past a segment, where it could wrap instead",
         Record(2, 0, {0x10, 0x00}) + IntelHexRecord(0, 0xFFF8, Bytes(16, 0x11)) + kEnd,
         HexError::PastOffsetRange, 2, "16 data bytes from offset 0xFFF8"},
        {"a fault on line 3 of a file whose lines end in CR alone",
         ":03000000022800D3\r\r:01000800A553\r:00000001FF\r", HexError::BadChecksum, 3,
         "checksum 0x53"},
        {"a record after the end-of-file record", first + kEnd + first, HexError::AfterEnd, 3,
         "after the end-of-file record"},
        {"no end-of-file record", first + first, HexError::NoEnd, 2, "cut short"},
        {"an empty file", "", HexError::NoEnd, 0, "cut short"},
        {"data past the capacity",
         first + Record(4, 0, {0x00, 0x02}) + Record(0, 0x0000, {0xFF, 0x00}) + kEnd,
         HexError::BeyondCapacity, 3, "sets the byte at 0x20001, past the accessory's 131072"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HexImage image = Read(c.text);
        EXPECT_EQ(image.error, c.error);
        EXPECT_EQ(image.line, c.line);
        const std::string said = DescribeHexError(image, kCapacity);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

}  // namespace
}  // namespace orla
