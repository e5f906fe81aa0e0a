/*
 * Finds an embedded image by its id and cuts an image into the blocks that are sent.
 */
#include "update/firmware.h"

#include <algorithm>

#include "update/embedded_images.h"

namespace orla {

std::span<const std::uint8_t> FirmwareImage(std::uint16_t id) {
    for (const EmbeddedImage& image : EmbeddedImages()) {
        if (image.id == id) {
            return image.bytes;
        }
    }
    return {};
}

Block ImageBlock(std::span<const std::uint8_t> image, std::size_t k) {
    Block block;
    block.fill(kFillByte);
    const std::size_t offset = BlockOffset(k);
    // Past the image's end the subtraction would wrap, so such a block stays all fill.
    if (offset < image.size()) {
        const auto bytes = image.subspan(offset, std::min(kBlockSize, image.size() - offset));
        std::ranges::copy(bytes, block.begin());
    }
    return block;
}

}  // namespace orla
