// The host's side of a simulated adapter in tests: literal command bytes in, raw event bytes
// out, written from the adapter's tables rather than with the application's packet code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/memory_link.h"

namespace orla::sim::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const Bytes kDeviceInit = Bytes{0x01, 0x00, 0xFE, 0x26, 0x08, 0x05} + Bytes(36, 0x00);
inline const Bytes kSetParamMin{0x01, 0x30, 0xFE, 0x03, 0x15, 0x06, 0x00};
inline const Bytes kDiscoveryRequest{0x01, 0x04, 0xFE, 0x03, 0x03, 0x01, 0x00};
inline const Bytes kDiscoveryCancel{0x01, 0x05, 0xFE, 0x00};
// To the default device, A0:B1:C2:D3:E4:F5.
inline const Bytes kEstablishLink{0x01, 0x09, 0xFE, 0x09, 0x00, 0x00, 0x00,
                                  0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};
inline const Bytes kFindControl{0x01, 0xB4, 0xFD, 0x08, 0x00, 0x00,
                                0x01, 0x00, 0xFF, 0xFF, 0xF1, 0xFF};
inline const Bytes kReadControl{0x01, 0x8A, 0xFD, 0x04, 0x00, 0x00, 0x25, 0x00};

// GATT_WriteNoRsp on connection 0 to the default handles.
inline Bytes WriteControl(std::uint8_t low, std::uint8_t high) {
    return {0x01, 0xB6, 0xFD, 0x06, 0x00, 0x00, 0x25, 0x00, low, high};
}
inline Bytes WriteBlock(const Bytes& block) {
    return Bytes{0x01, 0xB6, 0xFD, 0x14, 0x00, 0x00, 0x28, 0x00} + block;
}
inline const Bytes kBeginTransfer = WriteControl(0x01, 0xA5);

inline Bytes Status(std::uint8_t opLow, std::uint8_t opHigh, std::uint8_t status) {
    return {0x04, 0xFF, 0x06, 0x7F, 0x06, status, opLow, opHigh, 0x00};
}

// Every byte already due, without waiting.
inline Bytes Drain(MemoryLink& link, Deadline until = Clock::now()) {
    Bytes got(4096);
    got.resize(link.Read(got, until, {}));
    return got;
}

inline Bytes Answer(MemoryLink& link, const Bytes& command) {
    link.Write(command, kNoDeadline, {});
    return Drain(link);
}

// A 16-byte data block whose bytes follow from the first.
inline Bytes Block(std::uint8_t first) {
    Bytes block(16);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(first + i * 7);
    return block;
}

// Initialised and linked to the default device.
inline std::unique_ptr<MemoryLink> Linked(Scenario scenario) {
    auto link = std::make_unique<MemoryLink>(std::move(scenario));
    Answer(*link, kDeviceInit);
    Answer(*link, kEstablishLink);
    return link;
}

}  // namespace orla::sim::test
