// The firmware images the build embeds in the program, by id. The table lives in a source that
// the build generates from the image folder; only update/firmware.cpp reads it.
#pragma once

#include <cstdint>
#include <span>

namespace orla {

struct EmbeddedImage {
    std::uint16_t id;
    std::span<const std::uint8_t> bytes;
};

std::span<const EmbeddedImage> EmbeddedImages();

}  // namespace orla
