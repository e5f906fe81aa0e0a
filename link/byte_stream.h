// The byte stream that the packet layer reads and writes: the adapter's serial port in use, an
// in-memory peer in tests. Every call ends by its deadline or at a stop request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>

namespace orla {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Returns how many bytes arrived; fewer than asked when the deadline passed, the stream's
    // own time-outs ran out, a stop was requested or the peer went away.
    virtual std::size_t Read(std::span<std::uint8_t> buffer, Deadline deadline,
                             std::stop_token stop) = 0;
    // Returns how many bytes went out.
    virtual std::size_t Write(std::span<const std::uint8_t> bytes, Deadline deadline,
                              std::stop_token stop) = 0;
    // Drops every byte received and not yet read, so that the next read starts afresh.
    virtual void DiscardInput() = 0;
    // The system's error code with which the port went away (unplugged, hung up); 0 while it is
    // there, or when the stream cannot tell.
    virtual int LostError() const { return 0; }
};

}  // namespace orla
