// The RV-KT9's update service: a control characteristic that takes 2-byte commands and holds
// the checksum, and a data characteristic that collects 16-byte blocks once a transfer began.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/scenario.h"

namespace orla::sim {

class Accessory {
  public:
    Accessory(const Characteristic& control, const Characteristic& data, ChecksumMode mode);

    // A write without response; a handle the service does not own is ignored.
    void Write(std::uint16_t handle, std::span<const std::uint8_t> value);
    // The attribute's value, or nothing when the handle is not the service's.
    std::optional<std::vector<std::uint8_t>> Read(std::uint16_t handle) const;

    const std::vector<std::uint8_t>& Image() const { return image; }
    bool TransferBegun() const { return collecting; }
    bool Finished() const { return finishes > 0; }
    int Transfers() const { return transfers; }
    int Finishes() const { return finishes; }
    // Data blocks received since the last BEGIN_TRANSFER.
    int Blocks() const { return blocks; }

  private:
    std::uint16_t Checksum() const;

    std::uint16_t controlHandle;
    std::uint16_t dataHandle;
    ChecksumMode mode;
    std::uint16_t controlValue = 0;
    // What a read of the data characteristic gives: the last block written.
    std::vector<std::uint8_t> dataValue;
    std::vector<std::uint8_t> image;
    bool collecting = false;
    int transfers = 0;
    int blocks = 0;
    int finishes = 0;
};

}  // namespace orla::sim
