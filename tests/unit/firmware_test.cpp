// The embedded images: what the build carries, the layout the update relies on, and the blocks
// the transfer cuts from an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "update/checksum.h"
#include "update/firmware.h"
#include "update/firmware_file.h"
#include "update/intel_hex.h"

namespace orla {
namespace {

// Checks the images built into the program, the 16-byte blocks cut from them, and the checks an
// image from a file must pass. The expectations rest on one layout: a resident region from 0x0000
// to 0x27FF, then an application region that opens with a long jump and is the part that gets
// sent. ValidImage builds a small image of that shape around the embedded resident region, and
// With changes one byte of it, so that a failing case differs from a good image at a known
// address. The file tests write such images to a temporary folder and read them back.
constexpr std::uint8_t kLjmp = 0x02;
// Entry 0 is the reset and entries 1 to 18 are interrupts, so the last one starts at 3 + 8 * 17 =
// 0x8B.
constexpr std::size_t kVectorCount = 19;
// Address of the last programmed byte itself, not one past it; from 0x014D to 0x27FF the resident
// region is erased.
constexpr std::size_t kResidentRoutineEnd = 0x014C;
constexpr std::uint16_t kImageIds[] = {130, 135, 141};

// Reset at 0x0000, then the interrupt vectors at 0x0003 + 8n.
std::size_t VectorAddress(std::size_t vector) {
    // The reset entry has just three bytes before the first interrupt vector, so it does not
    // follow the 8-byte spacing: vector 1 is at 0x0003, vector 2 at 0x000B.
    return vector == 0 ? 0 : 3 + 8 * (vector - 1);
}

// Reads the operand of a three-byte long jump, high byte first: 02 28 03 goes to 0x2803. The
// caller must make sure that at + 2 lies inside the image, since indexing a span is not checked.
std::size_t JumpTarget(std::span<const std::uint8_t> image, std::size_t at) {
    return static_cast<std::size_t>(image[at + 1]) << 8 | image[at + 2];
}

TEST(FirmwareImages, EachImageHasItsLengthAndEndsOnAProgrammedByte) {
    struct Case {
        std::uint16_t id;
        std::size_t length;
        std::size_t blocks;
    };
    // The count leaves out the resident region and rounds up. For 135, 129073 - 10240 = 118833
    // bytes, which is 7427 blocks of 16 and one byte over, hence 7428.
    for (const Case& c : {Case{130, 128273, 7378}, {135, 129073, 7428}, {141, 129041, 7426}}) {
        SCOPED_TRACE(c.id);
        const auto image = FirmwareImage(c.id);
        ASSERT_EQ(image.size(), c.length);
        // An erased last byte would mean that the length counts bytes that need no sending.
        EXPECT_NE(image.back(), kFillByte);
        EXPECT_EQ(BlockCount(image.size()), c.blocks);
    }
    // An id without an embedded image gives an empty span, which callers can test for.
    EXPECT_TRUE(FirmwareImage(131).empty());
}

TEST(FirmwareImages, ResidentRegionIsSharedAndForwardsEveryVector) {
    const auto resident = FirmwareImage(kUpdateImageId).first(kApplicationOffset);
    for (const std::uint16_t id : kImageIds) {
        // Blocks are cut from 0x2800 onwards, so an update does not carry this region. An image
        // built around a different one would depend on bytes that never reach the accessory.
        EXPECT_TRUE(std::ranges::equal(FirmwareImage(id).first(kApplicationOffset), resident))
            << "image " << id;
    }
    for (std::size_t vector = 0; vector < kVectorCount; ++vector) {
        const std::size_t at = VectorAddress(vector);
        EXPECT_EQ(resident[at], kLjmp) << "vector " << vector;
        // Each entry jumps to the same offset inside the application: the vector at 0x0003 goes to
        // 0x2803. This is why the application must keep its own table at its very start.
        EXPECT_EQ(JumpTarget(resident, at), at + kApplicationOffset) << "vector " << vector;
    }
    // The two checks pin the end from both sides: 0x014C is programmed and nothing after it is.
    EXPECT_NE(resident[kResidentRoutineEnd], kFillByte);
    EXPECT_TRUE(std::ranges::all_of(resident.subspan(kResidentRoutineEnd + 1),
                                    [](std::uint8_t b) { return b == kFillByte; }));
}

TEST(FirmwareImages, ApplicationOpensWithItsOwnVectorTable) {
    for (const std::uint16_t id : kImageIds) {
        SCOPED_TRACE(id);
        const auto application = FirmwareImage(id).subspan(kApplicationOffset);
        EXPECT_EQ(application[0], kLjmp);
        // The reset entry, checked above, must be a jump. An interrupt vector may also be left
        // erased, so both values pass here.
        for (std::size_t vector = 1; vector < kVectorCount; ++vector) {
            const std::uint8_t first = application[VectorAddress(vector)];
            EXPECT_TRUE(first == kLjmp || first == kFillByte) << "vector " << vector;
        }
    }
}

TEST(ImageBlocks, Image135IsSentFrom0x2800WithOneImageByteInTheLastBlock) {
    const auto image = FirmwareImage(kUpdateImageId);
    ASSERT_EQ(BlockCount(image.size()), 7428u);

    const Block first = ImageBlock(image, 0);
    EXPECT_TRUE(std::ranges::equal(first, image.subspan(0x2800, kBlockSize)));

    // 0x2800 + 7427 * 16 = 129072, the last index of an image of 129073 bytes, so the block takes
    // one image byte and 15 of fill.
    EXPECT_EQ(BlockOffset(7427), 129072u);
    const Block last = ImageBlock(image, 7427);
    EXPECT_EQ(last[0], image[129072]);
    EXPECT_TRUE(
        std::all_of(last.begin() + 1, last.end(), [](std::uint8_t b) { return b == kFillByte; }));
}

// Images of exactly their length, so that a read past the end shows under AddressSanitizer;
// no image byte is 0xFF, so fill cannot pass for image bytes.
TEST(ImageBlocks, BlocksCoverTheApplicationOnceAndFillOnlyTheLastBlock) {
    struct Case {
        const char* what;
        std::size_t length;
        std::size_t blocks;
    };
    // The lengths sit on both sides of each border. Up to the end of the resident region there is
    // nothing to send; 32 bytes make exactly two blocks, with no empty third; 33 need a third
    // block with 15 bytes of fill.
    const Case cases[] = {
        {"empty image", 0, 0},
        {"resident region cut short", kApplicationOffset - 1, 0},
        {"resident region only", kApplicationOffset, 0},
        {"one application byte", kApplicationOffset + 1, 1},
        {"whole blocks, no fill", kApplicationOffset + 32, 2},
        {"one byte past whole blocks", kApplicationOffset + 33, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image(c.length);
        for (std::size_t i = 0; i < image.size(); ++i) {
            // The values run from 0 to 250. A period of 251 does not line up with blocks of 16, so
            // a block cut from a neighbouring offset compares unequal.
            image[i] = static_cast<std::uint8_t>(i % 251);
        }
        ASSERT_EQ(BlockCount(image.size()), c.blocks);

        std::vector<std::uint8_t> sent;
        // Joining the blocks in order lets one comparison catch a gap, an overlap, a swap or
        // misplaced fill.
        for (std::size_t k = 0; k < c.blocks; ++k) {
            const Block block = ImageBlock(image, k);
            sent.insert(sent.end(), block.begin(), block.end());
        }
        std::vector<std::uint8_t> expected;
        // Without this guard the iterator for a shorter image would lie past its end.
        if (c.length > kApplicationOffset) {
            expected.assign(image.begin() + kApplicationOffset, image.end());
        }
        // Only ever lengthens the vector, by at most 15 bytes; in the cases with no blocks it
        // stays empty.
        expected.resize(c.blocks * kBlockSize, kFillByte);
        EXPECT_EQ(sent, expected);
    }
}

using Bytes = std::vector<std::uint8_t>;

// The accessory's resident region, then `sent` application bytes that open with a long jump;
// none of them is 0xFF.
Bytes ValidImage(std::size_t sent) {
    const auto resident = FirmwareImage(kUpdateImageId).first(kApplicationOffset);
    Bytes image(resident.begin(), resident.end());
    // With sent at 0 the result is the resident region alone, which the layout check must refuse
    // as too short.
    for (std::size_t i = 0; i < sent; ++i)
        image.push_back(i == 0 ? kLjmp : static_cast<std::uint8_t>(i % 251));
    return image;
}

// Works on its own copy, so the caller's image stays intact. An address past the end throws
// instead of writing outside the vector.
Bytes With(Bytes image, std::size_t at, std::uint8_t value) {
    image.at(at) = value;
    return image;
}

TEST(FirmwareLayout, OnlyTheAccessorysResidentRegionAndALongJumpWithinTheFlashAreTaken) {
    const auto resident = FirmwareImage(kUpdateImageId).first(kApplicationOffset);
    // What is left of an image whose application region is all erased, once trimmed.
    const auto programmed = std::ranges::find_if(resident.rbegin(), resident.rend(),
                                                 [](auto b) { return b != kFillByte; });
    // The base of a reverse iterator points one past the element found, so the last programmed
    // byte is kept: 0x014D bytes in all.
    const Bytes residentTrimmed(resident.begin(), programmed.base());
    struct Case {
        const char* what;
        Bytes image;
        std::size_t length;  // before trimming; 0: the image's own
        FirmwareFileError error;
        std::size_t offset;
        std::uint8_t found;
    };
    // Several rows also fix the order of the checks. The image programmed past the flash has an
    // erased resident region, yet is reported as too large, at the lower of its two programmed
    // addresses. The trimmed resident region with an earlier length of 0x2900 is not too short:
    // its application region was there but erased, so the byte found is 0xFF.
    const Case cases[] = {
        {"the long jump alone past the resident region", ValidImage(1), 0, FirmwareFileError::None,
         0, 0},
        {"as large as the flash", ValidImage(kFlashSize - kApplicationOffset), 0,
         FirmwareFileError::None, 0, 0},
        {"one byte more than the flash", ValidImage(kFlashSize - kApplicationOffset + 1), 0,
         FirmwareFileError::TooLarge, 0x20000, 0},
        {"programmed past the flash, whatever its resident region",
         With(With(Bytes(kFlashSize + 0x20, kFillByte), 0x20010, 0x00), 0x20018, 0x00), 0,
         FirmwareFileError::TooLarge, 0x20010, 0},
        {"the resident region alone", ValidImage(0), 0, FirmwareFileError::TooShort, 0x2800, 0},
        {"an application region all erased, trimmed away with the resident region's erased end",
         residentTrimmed, 0x2900, FirmwareFileError::NoLongJump, 0x2800, 0xFF},
        {"another vector in the resident region", With(ValidImage(16), 0x0003, 0x12), 0,
         FirmwareFileError::ResidentRegion, 0x0003, 0},
        {"the resident region's last byte programmed", With(ValidImage(16), 0x27FF, 0x00), 0,
         FirmwareFileError::ResidentRegion, 0x27FF, 0},
        {"a call where the long jump belongs", With(ValidImage(16), 0x2800, 0x12), 0,
         FirmwareFileError::NoLongJump, 0x2800, 0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LayoutCheck check = CheckLayout(c.image, c.length != 0 ? c.length : c.image.size());
        EXPECT_EQ(check.error, c.error);
        // Offset and found byte describe an error, so they are not compared for an accepted image.
        if (c.error == FirmwareFileError::None) continue;
        EXPECT_EQ(check.offset, c.offset);
        EXPECT_EQ(check.found, c.found);
    }
}

TEST(FirmwareFile, RawAndIntelHexAreReadTrimmedAndCheckedBeforeUse) {
    const std::filesystem::path folder = ::testing::TempDir() + "orla-firmware-file-test";
    // Files left by an earlier run could otherwise stand in for the one that must be missing.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "a folder");
    const Bytes image = ValidImage(100);
    Bytes dump = image;
    // The image has 10340 bytes, so 131072 - 10340 = 120732 erased bytes count as trimmed; the
    // second 128 KiB of the dump do not.
    dump.resize(256 * 1024, kFillByte);
    // Fills the flash exactly, adds 16 erased bytes and then one programmed byte, which lands at
    // 0x20010. The erased gap shows that the address reported is that of the programmed byte, not
    // the end of the flash.
    Bytes beyond = ValidImage(kFlashSize - kApplicationOffset);
    beyond.resize(kFlashSize + 0x10, kFillByte);
    beyond.push_back(0x00);
    const auto text = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    std::string badChecksum = WriteIntelHex(image);
    // The checksum of line 5, the last character before its CR LF.
    std::size_t line5 = 0;
    for (int line = 1; line < 5; ++line)
        line5 = badChecksum.find('\n', line5) + 1;
    badChecksum[badChecksum.find('\r', line5) - 1] ^= 1;
    struct Case {
        const char* what;
        std::string name;
        std::optional<std::string> content;  // nothing: the file is not written
        FirmwareFileError error;
        FirmwareFormat format;
        std::size_t trimmed;
        std::string said;
    };
    const Case cases[] = {
        {"missing", "missing.bin", std::nullopt, FirmwareFileError::Missing, FirmwareFormat::Raw, 0,
         "does not exist"},
        {"a folder", "a folder", std::nullopt, FirmwareFileError::Unreadable, FirmwareFormat::Raw,
         0, "cannot read"},
        {"raw", "app.bin", text(image), FirmwareFileError::None, FirmwareFormat::Raw, 0, ""},
        {"raw, a flash dump of 256 KiB: only what lies within the flash counts as trimmed",
         "dump.bin", text(dump), FirmwareFileError::None, FirmwareFormat::Raw,
         kFlashSize - image.size(), ""},
        {"Intel HEX that records the erased end too", "dump.hex", WriteIntelHex(dump, true),
         FirmwareFileError::None, FirmwareFormat::IntelHex, kFlashSize - image.size(), ""},
        {"Intel HEX after a UTF-8 byte-order mark", "bom.hex",
         "\xEF\xBB\xBF" + WriteIntelHex(image), FirmwareFileError::None, FirmwareFormat::IntelHex,
         0, ""},
        {"Intel HEX after blank lines", "app.hex", "\r\n \n" + WriteIntelHex(image),
         FirmwareFileError::None, FirmwareFormat::IntelHex, 0, ""},
        {"raw, a byte programmed past the flash", "beyond.bin", text(beyond),
         FirmwareFileError::TooLarge, FirmwareFormat::Raw, 0,
         "larger than the accessory's flash of 131072 bytes (128 KiB): it programs the byte at "
         "0x20010"},
        {"Intel HEX with a wrong checksum", "bad.hex", badChecksum, FirmwareFileError::HexRecord,
         FirmwareFormat::IntelHex, 0, ", line 5: checksum 0x"},
        {"Intel HEX of a byte past the flash", "beyond.hex", WriteIntelHex(beyond),
         FirmwareFileError::HexRecord, FirmwareFormat::IntelHex, 0,
         "sets the byte at 0x20010, past the accessory's 131072 bytes of flash"},
        {"too short to send anything", "short.bin", text(Bytes(100, 0x02)),
         FirmwareFileError::TooShort, FirmwareFormat::Raw, 0, "holds an image of only 100 bytes"},
        {"another resident region", "other.bin", text(With(image, 0x0003, 0x12)),
         FirmwareFileError::ResidentRegion, FirmwareFormat::Raw, 0,
         "its resident region (0x0000 to 0x27FF) differs from the accessory's at 0x0003"},
        {"no long jump", "nojump.hex", WriteIntelHex(With(image, 0x2800, 0x12)),
         FirmwareFileError::NoLongJump, FirmwareFormat::IntelHex, 0,
         "does not open with a long jump (the byte at 0x2800 is 0x12, not 0x02)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (folder / c.name).string();
        // Binary mode keeps line-ending translation from altering image bytes. The temporary
        // stream closes at the end of the statement, so the file is complete before it is read.
        if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
        const FirmwareFile file = ReadFirmwareFile(path);
        EXPECT_EQ(file.error, c.error);
        EXPECT_EQ(file.format, c.format);
        if (c.error == FirmwareFileError::None) {
            // Raw, dump and Intel HEX files must all come down to the same bytes, whatever their
            // padding.
            EXPECT_EQ(file.bytes, image);
            EXPECT_EQ(file.trimmed, c.trimmed);
            EXPECT_EQ(TrimmedNote(path, file),
                      c.trimmed == 0 ? ""
                                     : "firmware " + path + ": " + std::to_string(c.trimmed) +
                                           " erased bytes (0xFF) trimmed from its end; they are "
                                           "not sent");
        } else {
            // The message must name the path, contain the case's text and stay on one line.
            const std::string why = DescribeFirmwareFileError(path, file);
            EXPECT_NE(why.find("the firmware " + path), std::string::npos) << why;
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
    }
}

TEST(FirmwareFile, TheFiguresAreThoseOfTheBytesSentWithTheLastBlocksFill) {
    const auto image = FirmwareImage(kUpdateImageId);
    Bytes sent(image.begin() + kApplicationOffset, image.end());
    // Pads 118833 application bytes to 7428 * 16 = 118848. The CRC and the sum must include these
    // 15 fill bytes, because they go out with the last block.
    sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    const SentFigures figures = FiguresOfSent(image);
    EXPECT_EQ(figures.blocks, 7428u);
    EXPECT_EQ(figures.crc16Arc, Crc16Arc(0, sent));
    EXPECT_EQ(figures.sum, ByteSum(0, sent));
}

}  // namespace
}  // namespace orla
