// The image the fuzzed runs send: four blocks, the last one filled, so that a run can reach its
// end within an input of a few kilobytes. The seeds are recorded with the same one.
#pragma once

#include <cstdint>
#include <vector>

#include "update/firmware.h"

namespace orla::fuzz {

inline std::vector<std::uint8_t> FuzzImage() {
    std::vector<std::uint8_t> image(kApplicationOffset + 3 * kBlockSize + 5);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return image;
}

}  // namespace orla::fuzz
