// A firmware image brought by the user instead of the embedded one, as a raw flash image or as
// Intel HEX: read whole and checked against the accessory's layout before any adapter is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "update/intel_hex.h"

namespace orla {

// The application's first instruction: LJMP to its start-up code.
inline constexpr std::uint8_t kLongJump = 0x02;

enum class FirmwareFormat { Raw, IntelHex };

enum class FirmwareFileError {
    None,
    Missing,
    Unreadable,      // see systemError
    HexRecord,       // see hex
    TooShort,        // no byte past the resident region, so nothing to send
    ResidentRegion,  // not the accessory's resident region; see offset
    NoLongJump,      // the application does not open with LJMP; see found
    TooLarge,        // more than the accessory's flash holds; see offset
};

// What the layout check found wrong with an image, if anything.
struct LayoutCheck {
    FirmwareFileError error = FirmwareFileError::None;
    // Of TooShort: the image's length. Of ResidentRegion: the first offset that differs. Of
    // TooLarge: a byte past the flash that is not erased.
    std::size_t offset = 0;
    // Of NoLongJump: the byte at 0x2800.
    std::uint8_t found = 0;
};

struct FirmwareFile {
    FirmwareFormat format = FirmwareFormat::Raw;
    // The image to send, its erased end trimmed; of a refused file, what was read of it.
    std::vector<std::uint8_t> bytes;
    // Erased bytes (0xFF) trimmed from the end.
    std::size_t trimmed = 0;
    FirmwareFileError error = FirmwareFileError::None;
    int systemError = 0;  // errno of an unreadable file
    HexImage hex;         // of a HexRecord error: which line, and what
    LayoutCheck layout;
};

// The accessory's flash, 128 KiB: no image may be longer.
inline constexpr std::size_t kFlashSize = 131072;

// Checks an image, its erased end already trimmed, against the accessory's layout: `length` is
// what the file held before trimming. The resident region must be the embedded images'. A
// programmed byte past the flash makes it too large before anything else is looked at, as the
// file readers find it (they refuse such a file while reading, never holding more than the flash).
LayoutCheck CheckLayout(std::span<const std::uint8_t> image, std::size_t length);

// Reads the file, tells raw from Intel HEX by its first character that is not blank (':'), trims
// the erased end and checks the layout.
FirmwareFile ReadFirmwareFile(const std::string& path);

// The same, of a file's bytes already read whole.
FirmwareFile FirmwareFromBytes(std::span<const std::uint8_t> data);

// Why the file was refused, for the person: "the firmware FILE ...", on one line.
std::string DescribeFirmwareFileError(const std::string& path, const FirmwareFile& file);

// What a front end tells of a usable file whose erased end was trimmed, after its own name:
// "firmware PATH: 512 erased bytes (0xFF) trimmed from its end; they are not sent". Empty where
// nothing was trimmed.
std::string TrimmedNote(const std::string& path, const FirmwareFile& file);

// "raw" or "intel-hex"
const char* FormatName(FirmwareFormat format);

// What an image comes to on the air: the blocks past 0x2800, and the checksums of their bytes,
// the last block's fill included, which the accessory verifies.
struct SentFigures {
    std::size_t blocks = 0;
    std::uint16_t crc16Arc = 0;
    std::uint16_t sum = 0;
};
SentFigures FiguresOfSent(std::span<const std::uint8_t> image);

}  // namespace orla
