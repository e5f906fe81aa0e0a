// Writes the packets of a run as a btsnoop file with H4 framing, the format Wireshark and the
// usual Bluetooth tools open, so that a user can attach it to a bug report.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

#include "hci/waits.h"

namespace orla {

class BtsnoopWriter {
  public:
    // Creates the file and writes its header; IsOpen() tells whether that worked.
    explicit BtsnoopWriter(const std::string& path);
    bool IsOpen() const { return file.good(); }
    void Record(hci::Direction direction, std::span<const std::uint8_t> packet);

  private:
    std::ofstream file;
};

}  // namespace orla
