// Arbitrary bytes as a firmware file the user brings: read as Intel HEX where they look like it,
// else as a raw image, then trimmed and checked against the accessory's layout. Whatever the file
// holds, nothing reads out of bounds, no more than the flash is held, a refusal names a line the
// file has, every reason is one line, and an image read whole is the one its records describe.
#include <algorithm>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "promise.h"
#include "update/firmware.h"
#include "update/firmware_file.h"
#include "update/intel_hex.h"

namespace orla::fuzz {
namespace {

bool OneLine(const std::string& text) {
    return !text.empty() && text.find_first_of("\r\n") == std::string::npos;
}

std::size_t Lines(std::span<const std::uint8_t> data) {
    std::size_t lines = 1;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const bool crlf = data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n';
        if ((data[i] == '\n' || data[i] == '\r') && !crlf) ++lines;
    }
    return lines;
}

// The image without its erased end, which a writer need not write.
std::span<const std::uint8_t> Programmed(std::span<const std::uint8_t> image) {
    const auto end = std::find_if(image.rbegin(), image.rend(),
                                  [](std::uint8_t byte) { return byte != kFillByte; });
    return image.first(static_cast<std::size_t>(image.rend() - end));
}

void CheckHex(std::span<const std::uint8_t> data) {
    std::istringstream text(std::string(data.begin(), data.end()));
    const HexImage image = ReadIntelHex(text, kFlashSize);
    Check(image.bytes.size() <= kFlashSize, "no more than the flash is held");
    Check(image.line <= Lines(data), "a refusal names a line the file has");
    if (image.error != HexError::None) {
        Check(OneLine(DescribeHexError(image, kFlashSize)), "a refusal is one line");
        return;
    }
    Check(image.extent >= image.bytes.size(), "the extent covers every byte held");
    // Written out again and read back, the image is the same: no byte was placed by a guess.
    std::istringstream again(WriteIntelHex(image.bytes));
    const HexImage reread = ReadIntelHex(again, kFlashSize);
    Check(reread.error == HexError::None &&
              std::ranges::equal(Programmed(reread.bytes), Programmed(image.bytes)),
          "the image reads back as it was read");
}

void CheckRaw(std::span<const std::uint8_t> data) {
    const auto image = Programmed(data);
    const LayoutCheck check = CheckLayout(image, data.size());
    if (check.error == FirmwareFileError::None) {
        Check(image.size() > kApplicationOffset && image.size() <= kFlashSize,
              "a usable image has something to send and fits the flash");
        Check(image[kApplicationOffset] == kLongJump, "a usable image opens with a long jump");
        return;
    }
    Check(check.offset <= data.size(), "a refusal names an offset within the file");
    FirmwareFile file;
    file.error = check.error;
    file.layout = check;
    Check(OneLine(DescribeFirmwareFileError("fuzz.bin", file)), "a refusal is one line");
}

}  // namespace
}  // namespace orla::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    if (orla::LooksLikeIntelHex(file)) {
        orla::fuzz::CheckHex(file);
    } else {
        orla::fuzz::CheckRaw(file);
    }
    return 0;
}
