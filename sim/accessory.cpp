#include "sim/accessory.h"

#include "sim/checksum.h"
#include "sim/protocol.h"

namespace orla::sim {

namespace {

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kCommandSize = 2;
// Turns a checksum into one that matches neither the CRC nor the sum.
constexpr std::uint16_t kWrongChecksumMask = 0xA5A5;

}  // namespace

Accessory::Accessory(const Characteristic& control, const Characteristic& data,
                     ChecksumMode checksumMode)
    : controlHandle(control.handle),
      dataHandle(data.handle),
      mode(checksumMode),
      dataValue(kBlockSize, 0) {}

void Accessory::Write(std::uint16_t handle, std::span<const std::uint8_t> value) {
    if (handle == dataHandle) {
        dataValue.assign(value.begin(), value.end());
        if (!collecting) return;
        image.insert(image.end(), value.begin(), value.end());
        ++blocks;
        return;
    }
    if (handle != controlHandle || value.size() != kCommandSize) return;
    switch (ReadU16(value, 0)) {
        case kBeginTransfer:
            image.clear();
            blocks = 0;
            collecting = true;
            ++transfers;
            break;
        case kRequestChecksum:
            controlValue = Checksum();
            break;
        case kFinishUpdate:
            ++finishes;
            break;
        default:
            break;
    }
}

std::optional<std::vector<std::uint8_t>> Accessory::Read(std::uint16_t handle) const {
    if (handle == controlHandle) return ByteWriter().U16(controlValue).Take();
    if (handle == dataHandle) return dataValue;
    return std::nullopt;
}

std::uint16_t Accessory::Checksum() const {
    const std::uint16_t crc = Crc16Arc(image);
    const std::uint16_t sum = ByteSum(image);
    switch (mode) {
        case ChecksumMode::ByteSum:
            return sum;
        case ChecksumMode::Wrong: {
            auto wrong = static_cast<std::uint16_t>(crc ^ kWrongChecksumMask);
            return wrong == sum ? static_cast<std::uint16_t>(wrong ^ 1) : wrong;
        }
        case ChecksumMode::Crc16Arc:
            break;
    }
    return crc;
}

}  // namespace orla::sim
