// A firmware image brought by the user instead of the embedded one: a raw flash image of the
// same layout, read whole and checked before any adapter is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orla {

enum class FirmwareFileError {
    None,
    Missing,
    Unreadable,  // see systemError
    TooShort,    // no byte past the resident region, so nothing to send
    TooLarge,    // more than the accessory's flash holds
};

struct FirmwareFile {
    // What was read; of a file that is too large, only the start.
    std::vector<std::uint8_t> bytes;
    FirmwareFileError error = FirmwareFileError::None;
    int systemError = 0;  // errno of an unreadable file
};

// The largest image the accessory's flash is known to hold: the largest embedded one.
std::size_t MaxImageLength();

// Reads the whole file, reading never more than one byte past the largest image.
FirmwareFile ReadFirmwareFile(const std::string& path);

// Why the file was refused, for the person: "the firmware FILE ...".
std::string DescribeFirmwareFileError(const std::string& path, const FirmwareFile& file);

}  // namespace orla
