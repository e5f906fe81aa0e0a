// The accessory's firmware images that travel inside the program, and the split of the
// application region into the 16-byte blocks the transfer sends. Images are flash images from
// address 0; only the application, from 0x2800 on, is ever sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orla {

// The update sends this image; 130 and 141 are carried but never sent.
inline constexpr std::uint16_t kUpdateImageId = 135;
// Below this offset lies the resident region, which the accessory keeps and is never sent.
inline constexpr std::size_t kApplicationOffset = 0x2800;
// One block is the whole value of one write without response to the data characteristic.
inline constexpr std::size_t kBlockSize = 16;
// Completes a short last block; it reads as erased flash to the accessory.
inline constexpr std::uint8_t kFillByte = 0xFF;

using Block = std::array<std::uint8_t, kBlockSize>;

// The embedded image with this id, read-only for the life of the process; empty when the build
// carries no such image.
std::span<const std::uint8_t> FirmwareImage(std::uint16_t id);

// Blocks needed to send an image of this length: one per started 16 bytes past 0x2800.
constexpr std::size_t BlockCount(std::size_t imageLength) {
    return imageLength <= kApplicationOffset
               ? 0
               : (imageLength - kApplicationOffset + kBlockSize - 1) / kBlockSize;
}

// The image offset where block k starts.
constexpr std::size_t BlockOffset(std::size_t k) {
    return kApplicationOffset + k * kBlockSize;
}

// Block k of the image; bytes past the image's end are fill bytes, never read from beyond it.
Block ImageBlock(std::span<const std::uint8_t> image, std::size_t k);

}  // namespace orla
