// An in-memory adapter for packet-level tests: it hands out the bytes it was given, as fast as
// asked, records what was written, and never waits; running dry is a short read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "link/byte_stream.h"

namespace orla::test {

class ScriptedStream : public ByteStream {
  public:
    void Feed(const std::vector<std::uint8_t>& bytes) {
        input.insert(input.end(), bytes.begin(), bytes.end());
    }
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline, std::stop_token) override {
        const std::size_t count = std::min(buffer.size(), input.size());
        std::copy_n(input.begin(), count, buffer.begin());
        input.erase(input.begin(), input.begin() + static_cast<long>(count));
        return count;
    }
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline, std::stop_token) override {
        written.insert(written.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }
    void DiscardInput() override {
        input.clear();
        ++discards;
    }

    std::size_t Unread() const { return input.size(); }

    std::deque<std::uint8_t> input;
    std::vector<std::uint8_t> written;
    int discards = 0;
};

// A vendor event as the adapter frames it: 04 FF, payload length, opcode low byte first, then
// the rest of the payload.
inline std::vector<std::uint8_t> Event(std::uint16_t opcode,
                                       std::initializer_list<std::uint8_t> rest) {
    std::vector<std::uint8_t> bytes{0x04, 0xFF, static_cast<std::uint8_t>(rest.size() + 2),
                                    static_cast<std::uint8_t>(opcode & 0xFF),
                                    static_cast<std::uint8_t>(opcode >> 8)};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// GAP_HCI_ExtentionCommandStatus answering the command with this opcode.
inline std::vector<std::uint8_t> CommandStatus(std::uint8_t status, std::uint16_t opcode) {
    return Event(0x067F, {status, static_cast<std::uint8_t>(opcode & 0xFF),
                          static_cast<std::uint8_t>(opcode >> 8), 0x00});
}

inline std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace orla::test
