// The embedded images: what the build carries, the layout the update relies on, and the blocks
// the transfer cuts from an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/firmware.h"
#include "update/firmware_file.h"

namespace orla {
namespace {

constexpr std::uint8_t kLjmp = 0x02;
constexpr std::size_t kVectorCount = 19;
constexpr std::size_t kResidentRoutineEnd = 0x014C;
constexpr std::uint16_t kImageIds[] = {130, 135, 141};

// Reset at 0x0000, then the interrupt vectors at 0x0003 + 8n.
std::size_t VectorAddress(std::size_t vector) {
    return vector == 0 ? 0 : 3 + 8 * (vector - 1);
}

std::size_t JumpTarget(std::span<const std::uint8_t> image, std::size_t at) {
    return static_cast<std::size_t>(image[at + 1]) << 8 | image[at + 2];
}

TEST(FirmwareImages, EachImageHasItsLengthAndEndsOnAProgrammedByte) {
    struct Case {
        std::uint16_t id;
        std::size_t length;
        std::size_t blocks;
    };
    for (const Case& c : {Case{130, 128273, 7378}, {135, 129073, 7428}, {141, 129041, 7426}}) {
        SCOPED_TRACE(c.id);
        const auto image = FirmwareImage(c.id);
        ASSERT_EQ(image.size(), c.length);
        EXPECT_NE(image.back(), kFillByte);
        EXPECT_EQ(BlockCount(image.size()), c.blocks);
    }
    EXPECT_TRUE(FirmwareImage(131).empty());
}

TEST(FirmwareImages, ResidentRegionIsSharedAndForwardsEveryVector) {
    const auto resident = FirmwareImage(kUpdateImageId).first(kApplicationOffset);
    for (const std::uint16_t id : kImageIds) {
        EXPECT_TRUE(std::ranges::equal(FirmwareImage(id).first(kApplicationOffset), resident))
            << "image " << id;
    }
    for (std::size_t vector = 0; vector < kVectorCount; ++vector) {
        const std::size_t at = VectorAddress(vector);
        EXPECT_EQ(resident[at], kLjmp) << "vector " << vector;
        EXPECT_EQ(JumpTarget(resident, at), at + kApplicationOffset) << "vector " << vector;
    }
    EXPECT_NE(resident[kResidentRoutineEnd], kFillByte);
    EXPECT_TRUE(std::ranges::all_of(resident.subspan(kResidentRoutineEnd + 1),
                                    [](std::uint8_t b) { return b == kFillByte; }));
}

TEST(FirmwareImages, ApplicationOpensWithItsOwnVectorTable) {
    for (const std::uint16_t id : kImageIds) {
        SCOPED_TRACE(id);
        const auto application = FirmwareImage(id).subspan(kApplicationOffset);
        EXPECT_EQ(application[0], kLjmp);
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
            image[i] = static_cast<std::uint8_t>(i % 251);
        }
        ASSERT_EQ(BlockCount(image.size()), c.blocks);

        std::vector<std::uint8_t> sent;
        for (std::size_t k = 0; k < c.blocks; ++k) {
            const Block block = ImageBlock(image, k);
            sent.insert(sent.end(), block.begin(), block.end());
        }
        std::vector<std::uint8_t> expected;
        if (c.length > kApplicationOffset) {
            expected.assign(image.begin() + kApplicationOffset, image.end());
        }
        expected.resize(c.blocks * kBlockSize, kFillByte);
        EXPECT_EQ(sent, expected);
    }
}

TEST(FirmwareFile, OnlyAnImageWithSomethingToSendThatFitsTheFlashIsTaken) {
    // The largest embedded image is the limit.
    ASSERT_EQ(MaxImageLength(), 129'073u);
    const std::filesystem::path folder = ::testing::TempDir() + "orla-firmware-file-test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "a folder");
    struct Case {
        const char* what;
        std::optional<std::size_t> length;  // nothing: the file is not written
        std::string name;
        FirmwareFileError error;
        std::string said;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "missing.bin", FirmwareFileError::Missing, "does not exist"},
        {"a folder", std::nullopt, "a folder", FirmwareFileError::Unreadable, "cannot read"},
        {"empty", 0, "empty.bin", FirmwareFileError::TooShort, "holds only 0 bytes"},
        {"the resident region alone", 0x2800, "resident.bin", FirmwareFileError::TooShort,
         "holds only 10240 bytes"},
        {"one byte past the largest image", 129'074, "large.bin", FirmwareFileError::TooLarge,
         "at most 129073 bytes"},
        {"one byte to send", 0x2801, "smallest.bin", FirmwareFileError::None, ""},
        {"as large as the largest image", 129'073, "largest.bin", FirmwareFileError::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (folder / c.name).string();
        std::vector<std::uint8_t> written;
        if (c.length) {
            for (std::size_t i = 0; i < *c.length; ++i)
                written.push_back(static_cast<std::uint8_t>(i * 13 + 1));
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(written.data()),
                       static_cast<std::streamsize>(written.size()));
        }
        const FirmwareFile file = ReadFirmwareFile(path);
        EXPECT_EQ(file.error, c.error);
        if (c.error == FirmwareFileError::None) {
            EXPECT_EQ(file.bytes, written);
        } else {
            const std::string why = DescribeFirmwareFileError(path, file);
            EXPECT_NE(why.find(path), std::string::npos) << why;
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace orla
