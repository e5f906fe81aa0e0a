// Firmware images of the accessory's layout for tests that send their own: the embedded
// resident region, then an application that opens with its long jump and ends on a programmed
// byte, so that nothing is trimmed from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/firmware.h"
#include "update/firmware_file.h"

namespace orla::test {

// `sent` bytes past the resident region.
inline std::vector<std::uint8_t> SampleImage(std::size_t sent) {
    const auto resident = FirmwareImage(kUpdateImageId).first(kApplicationOffset);
    std::vector<std::uint8_t> bytes(resident.begin(), resident.end());
    for (std::size_t i = 0; i < sent; ++i)
        bytes.push_back(i == 0 ? kLongJump : static_cast<std::uint8_t>((i * 31 + 7) % 251));
    return bytes;
}

}  // namespace orla::test
