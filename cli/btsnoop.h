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

// One adapter's HCI log where several adapters run at once: the port's base name inserted
// before the file's extension ("run.btsnoop" on /dev/ttyACM0 is "run.ttyACM0.btsnoop"), or
// appended where it has none.
std::string AdapterLogPath(const std::string& file, const std::string& port);

}  // namespace orla
