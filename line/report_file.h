// The production record: one CSV line per accessory, all its attempts together, appended to a file
// that outlives the session, each line on the disk before the next run starts. The runs of
// several adapters may append at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hci/commands.h"
#include "link/utf8_system.h"

namespace orla::line {

// "2024-05-01T12:03:22Z": ISO 8601, in UTC so that lines from machines anywhere sort together.
std::string IsoTime(std::chrono::system_clock::time_point time);

class ReportFile {
  public:
    // Opens the file for appending and, when it is new, empty or headed by another version's
    // columns, writes the header line; false with errno kept when it cannot be created, read or
    // written.
    bool Open(const std::string& path);
    // Appends one line and has it written to the disk; false when that failed. An empty
    // address is a run that failed before it took an accessory; `adapter` is the port it ran on.
    bool Append(std::chrono::system_clock::time_point began, const std::string& address,
                std::uint16_t imageCrc, const std::string& outcome, double seconds, int attempts,
                const std::string& adapter);
    // Adds the accessories that the report's success lines say took the image with this
    // checksum, each with the time of its line, whichever version's columns the lines have;
    // reads only what was appended since the last call (by any process), so that a session
    // follows a report shared with others. False with errno kept when it cannot be read.
    bool ReadUpdated(std::uint16_t imageCrc, std::map<hci::DeviceAddress, std::string>& updated);
    const std::string& Path() const { return path; }

  private:
    std::mutex mutex;
    FileHandle file;
    std::string path;
    // How far ReadUpdated has read: the end of the last whole line, and the columns of the last
    // header line before it.
    long readTo = 0;
    std::vector<std::string> headerRead;
};

}  // namespace orla::line
