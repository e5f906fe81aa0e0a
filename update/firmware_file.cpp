#include "update/firmware_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "update/embedded_images.h"
#include "update/firmware.h"

namespace orla {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::size_t MaxImageLength() {
    std::size_t largest = 0;
    for (const EmbeddedImage& image : EmbeddedImages())
        largest = std::max(largest, image.bytes.size());
    return largest;
}

FirmwareFile ReadFirmwareFile(const std::string& path) {
    FirmwareFile file;
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(path.c_str(), "rb"));
    if (!stream) {
        file.systemError = errno;
        file.error = errno == ENOENT ? FirmwareFileError::Missing : FirmwareFileError::Unreadable;
        return file;
    }
    // One byte more than the limit tells a file that is too large without reading all of it.
    const std::size_t limit = MaxImageLength() + 1;
    file.bytes.resize(limit);
    errno = 0;
    file.bytes.resize(std::fread(file.bytes.data(), 1, limit, stream.get()));
    if (std::ferror(stream.get())) {
        // A folder opens on some systems and fails only when read.
        file.systemError = errno;
        file.error = FirmwareFileError::Unreadable;
    } else if (file.bytes.size() <= kApplicationOffset) {
        file.error = FirmwareFileError::TooShort;
    } else if (file.bytes.size() == limit) {
        file.error = FirmwareFileError::TooLarge;
    }
    return file;
}

std::string DescribeFirmwareFileError(const std::string& path, const FirmwareFile& file) {
    const std::string name = "the firmware " + path;
    switch (file.error) {
        case FirmwareFileError::None:
            break;
        case FirmwareFileError::Missing:
            return name + " does not exist";
        case FirmwareFileError::Unreadable:
            return "cannot read " + name + ": " +
                   (file.systemError != 0 ? std::strerror(file.systemError) : "read error");
        case FirmwareFileError::TooShort:
            return name + " holds only " + std::to_string(file.bytes.size()) +
                   " bytes: an image is the accessory's flash from address 0, and only what lies " +
                   "past its first " + std::to_string(kApplicationOffset) +
                   " bytes (0x2800) is sent";
        case FirmwareFileError::TooLarge:
            return name + " is larger than the accessory's flash holds (at most " +
                   std::to_string(MaxImageLength()) + " bytes)";
    }
    return name + " is fine";
}

}  // namespace orla
