// The simulated adapter as an in-memory byte stream for fast tests: what the host writes is
// handled at once, and reads wait on a condition variable for answers due in real time.
#pragma once

#include <condition_variable>
#include <mutex>

#include "link/byte_stream.h"
#include "sim/adapter.h"
#include "sim/records.h"
#include "sim/scenario.h"

namespace orla::sim {

class MemoryLink : public ByteStream {
  public:
    explicit MemoryLink(Scenario scenario = {});

    // Fills the buffer with answers as they fall due; fewer when the deadline passes, a stop is
    // requested or the port vanished.
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline deadline,
                     std::stop_token stop) override;
    // Takes the whole command at once; nothing once the port vanished.
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline deadline,
                      std::stop_token stop) override;
    // Drops the answers already due.
    void DiscardInput() override;
    // EIO once the port vanished, as a serial port on Linux reports it.
    int LostError() const override;

    // The port goes away, as if the adapter were pulled out.
    void Vanish();
    Records GetRecords() const;

  private:
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    // Counts writes and vanishing, so that a waiting read sees that something happened.
    unsigned long changes = 0;
    Adapter adapter;
};

}  // namespace orla::sim
