/*
 * Reads a firmware image from a path or from memory and decides whether it fits the accessory. The
 * first chunk settles the format; the raw or the Intel HEX reader then fills file.bytes and a
 * length that still counts the erased end. If no error is set by then, CheckImage trims that end
 * and has CheckLayout compare the image with the embedded one. Errors stay in the FirmwareFile,
 * from which DescribeFirmwareFileError makes the message. FiguresOfSent works on the same blocks
 * that ImageBlock cuts for sending.
 */
#include "update/firmware_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "link/utf8_system.h"
#include "update/checksum.h"
#include "update/firmware.h"
#include "update/hex_text.h"

namespace orla {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Keeps the next piece of a raw image. Only the flash's worth is kept: past it, any byte but
// 0xFF makes the image too large, and false says to read no more.
bool KeepRaw(std::span<const std::uint8_t> chunk, FirmwareFile& file, std::size_t& length) {
    // `length` is both the count of bytes seen so far and the offset of this byte. It runs on past
    // kFlashSize while the bytes are 0xFF, though none of those are stored.
    for (const std::uint8_t byte : chunk) {
        if (length < kFlashSize) {
            file.bytes.push_back(byte);
        } else if (byte != kFillByte) {
            file.error = FirmwareFileError::TooLarge;
            file.layout = {FirmwareFileError::TooLarge, length, 0};
            return false;
        }
        ++length;
    }
    return true;
}

// Reads on from `chunk`, the file's first one.
void ReadRaw(std::FILE* stream, std::vector<std::uint8_t> chunk, FirmwareFile& file,
             std::size_t& length) {
    // A chunk shorter than kReadChunk does not end the loop, only an empty one or a refusal by
    // KeepRaw does.
    length = 0;
    while (!chunk.empty() && KeepRaw(chunk, file, length)) {
        // The first resize gives fread a full buffer again, the second cuts it to what arrived.
        chunk.resize(kReadChunk);
        chunk.resize(std::fread(chunk.data(), 1, chunk.size(), stream));
    }
}

// The bytes move out of file.hex, while its error and line stay behind for the message.
void KeepHex(std::istream& text, FirmwareFile& file, std::size_t& length) {
    file.hex = ReadIntelHex(text, kFlashSize);
    if (file.hex.error != HexError::None) file.error = FirmwareFileError::HexRecord;
    file.bytes = std::move(file.hex.bytes);
    length = file.hex.extent;
}

void ReadHex(const std::string& path, FirmwareFile& file, std::size_t& length) {
    // Cleared so that an old errno is not reported as the cause of this failure.
    errno = 0;
    std::ifstream text(SystemPath(path), std::ios::binary);
    KeepHex(text, file, length);
    // Set after KeepHex on purpose: text cut off by a read failure may also look like a bad
    // record, and the read failure is the one to report.
    if (text.bad() || !text.is_open()) {
        file.systemError = errno;
        file.error = FirmwareFileError::Unreadable;
    }
}

// Trims the erased end of an image read whole and checks its layout.
void CheckImage(FirmwareFile& file, std::size_t length) {
    // end.base() points just past the last byte that is not 0xFF. An image of nothing but 0xFF
    // becomes empty.
    const auto end = std::ranges::find_if(file.bytes.rbegin(), file.bytes.rend(),
                                          [](std::uint8_t byte) { return byte != kFillByte; });
    file.bytes.erase(end.base(), file.bytes.end());
    // Erased bytes past the flash are dropped as they are read, never trimmed.
    file.trimmed = std::min(length, kFlashSize) - file.bytes.size();
    // Takes the length from before the trim, so erased bytes at the end do not make an image too
    // short.
    file.layout = CheckLayout(file.bytes, length);
    // Overwrites file.error, so callers come here only while it is None.
    file.error = file.layout.error;
}

}  // namespace

// `length` is the image's size before trimming and may exceed image.size(). The first mismatch
// ends the check, and its offset goes into the result.
LayoutCheck CheckLayout(std::span<const std::uint8_t> image, std::size_t length) {
    // Too large first, as the readers find it before anything else.
    if (image.size() > kFlashSize) {
        // Erased bytes past the flash are accepted; only a programmed one is refused, with its
        // offset counted from the image's start.
        const auto programmed = std::ranges::find_if(
            image.subspan(kFlashSize), [](std::uint8_t byte) { return byte != kFillByte; });
        if (programmed != image.end()) {
            return {FirmwareFileError::TooLarge,
                    static_cast<std::size_t>(programmed - image.begin()), 0};
        }
    }
    if (length <= kApplicationOffset) return {FirmwareFileError::TooShort, length, 0};
    // Erased flash past the image's end reads as 0xFF, in the resident region as elsewhere.
    const auto at = [image](std::size_t offset) {
        return offset < image.size() ? image[offset] : kFillByte;
    };
    // The embedded image must hold at least kApplicationOffset bytes, as first() requires.
    const auto resident = FirmwareImage(kUpdateImageId).first(kApplicationOffset);
    for (std::size_t offset = 0; offset < resident.size(); ++offset) {
        if (at(offset) != resident[offset]) return {FirmwareFileError::ResidentRegion, offset, 0};
    }
    // An application whose first byte is erased also ends here, with 0xFF as the byte found.
    if (at(kApplicationOffset) != kLongJump) {
        return {FirmwareFileError::NoLongJump, kApplicationOffset, at(kApplicationOffset)};
    }
    return {};
}

FirmwareFile ReadFirmwareFile(const std::string& path) {
    FirmwareFile file;
    errno = 0;
    const FileHandle stream = OpenPath(path, "rb");
    if (!stream) {
        file.systemError = errno;
        file.error = errno == ENOENT ? FirmwareFileError::Missing : FirmwareFileError::Unreadable;
        return file;
    }
    std::vector<std::uint8_t> chunk(kReadChunk);
    errno = 0;
    chunk.resize(std::fread(chunk.data(), 1, chunk.size(), stream.get()));
    file.format = LooksLikeIntelHex(chunk) ? FirmwareFormat::IntelHex : FirmwareFormat::Raw;
    std::size_t length = 0;
    if (file.format == FirmwareFormat::IntelHex) {
        ReadHex(path, file, length);
    } else {
        ReadRaw(stream.get(), std::move(chunk), file, length);
    }
    // fread returns a short count both at the end of the file and on a failure; only ferror tells
    // them apart. This replaces an error found in the partial data and keeps CheckImage from
    // judging it.
    if (std::ferror(stream.get())) {
        // A folder opens on some systems and fails only when read.
        file.systemError = errno;
        file.error = FirmwareFileError::Unreadable;
    }
    if (file.error == FirmwareFileError::None) CheckImage(file, length);
    return file;
}

FirmwareFile FirmwareFromBytes(std::span<const std::uint8_t> data) {
    FirmwareFile file;
    // Told apart by the same first chunk that a file read from the disk is.
    file.format = LooksLikeIntelHex(data.first(std::min(data.size(), kReadChunk)))
                      ? FirmwareFormat::IntelHex
                      : FirmwareFormat::Raw;
    std::size_t length = 0;
    if (file.format == FirmwareFormat::IntelHex) {
        std::istringstream text(std::string(data.begin(), data.end()));
        KeepHex(text, file, length);
    } else {
        // The result can be ignored: there is no further chunk to hold back, and the error is
        // already in `file`.
        KeepRaw(data, file, length);
    }
    if (file.error == FirmwareFileError::None) CheckImage(file, length);
    return file;
}

std::string DescribeFirmwareFileError(const std::string& path, const FirmwareFile& file) {
    const std::string name = "the firmware " + path;
    const std::string mismatch = name + " does not match the accessory: ";
    switch (file.error) {
        case FirmwareFileError::None:
            break;
        case FirmwareFileError::Missing:
            return name + " does not exist";
        case FirmwareFileError::Unreadable:
            // A failed read may leave errno at 0, for which strerror would have no cause to name.
            return "cannot read " + name + ": " +
                   (file.systemError != 0 ? std::strerror(file.systemError) : "read error");
        case FirmwareFileError::HexRecord:
            return name + ", line " + std::to_string(file.hex.line) + ": " +
                   DescribeHexError(file.hex, kFlashSize);
        case FirmwareFileError::TooShort:
            return name + " holds an image of only " + std::to_string(file.layout.offset) +
                   " bytes: an image is the accessory's flash from address 0, and only what lies " +
                   "past its first " + std::to_string(kApplicationOffset) +
                   " bytes (0x2800) is sent";
        case FirmwareFileError::ResidentRegion:
            return mismatch + "its resident region (0x0000 to 0x27FF) differs from the " +
                   "accessory's at " + HexAddress(file.layout.offset);
        case FirmwareFileError::NoLongJump:
            return mismatch + "its application does not open with a long jump (the byte at " +
                   "0x2800 is " + HexByte(file.layout.found) + ", not 0x02)";
        case FirmwareFileError::TooLarge:
            return name + " is larger than the accessory's flash of " + std::to_string(kFlashSize) +
                   " bytes (128 KiB): it programs the byte at " + HexAddress(file.layout.offset);
    }
    // Reached only with None, since each of the other cases returns.
    return name + " is fine";
}

std::string TrimmedNote(const std::string& path, const FirmwareFile& file) {
    if (file.trimmed == 0) return {};
    return "firmware " + path + ": " + std::to_string(file.trimmed) +
           " erased bytes (0xFF) trimmed from its end; they are not sent";
}

const char* FormatName(FirmwareFormat format) {
    return format == FirmwareFormat::IntelHex ? "intel-hex" : "raw";
}

// The checksums run over whole blocks, fill included: an image of 0x2805 bytes gives one block,
// and both cover its five image bytes and eleven of 0xFF.
SentFigures FiguresOfSent(std::span<const std::uint8_t> image) {
    SentFigures figures;
    figures.blocks = BlockCount(image.size());
    for (std::size_t k = 0; k < figures.blocks; ++k) {
        const Block block = ImageBlock(image, k);
        figures.crc16Arc = Crc16Arc(figures.crc16Arc, block);
        figures.sum = ByteSum(figures.sum, block);
    }
    return figures;
}

}  // namespace orla
