// The adapter's side of the wire: command and event opcodes, status values and the accessory's
// control commands, as the adapter's vendor command tables give them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orla::sim {

inline constexpr std::uint8_t kCommandPacket = 0x01;
inline constexpr std::uint8_t kEventPacket = 0x04;
inline constexpr std::uint8_t kVendorEventCode = 0xFF;
// Packet type, opcode (2) and parameter length come before a command's parameters.
inline constexpr std::size_t kCommandHeader = 4;
inline constexpr std::size_t kMaxEventPayload = 255;

// Commands.
inline constexpr std::uint16_t kDeviceInit = 0xFE00;
inline constexpr std::uint16_t kSetParam = 0xFE30;
inline constexpr std::uint16_t kDiscoveryRequest = 0xFE04;
inline constexpr std::uint16_t kDiscoveryCancel = 0xFE05;
inline constexpr std::uint16_t kEstablishLink = 0xFE09;
inline constexpr std::uint16_t kTerminateLink = 0xFE0A;
inline constexpr std::uint16_t kReadUsingCharUuid = 0xFDB4;
inline constexpr std::uint16_t kWriteNoRsp = 0xFDB6;
inline constexpr std::uint16_t kReadCharValue = 0xFD8A;

// Events.
inline constexpr std::uint16_t kCommandStatusEvent = 0x067F;
inline constexpr std::uint16_t kDeviceInitDoneEvent = 0x0600;
inline constexpr std::uint16_t kDiscoveryDoneEvent = 0x0601;
inline constexpr std::uint16_t kDeviceInformationEvent = 0x060D;
inline constexpr std::uint16_t kLinkEstablishedEvent = 0x0605;
inline constexpr std::uint16_t kLinkTerminatedEvent = 0x0606;
inline constexpr std::uint16_t kErrorRspEvent = 0x0501;
inline constexpr std::uint16_t kReadByTypeRspEvent = 0x0509;
inline constexpr std::uint16_t kReadRspEvent = 0x050B;
inline constexpr std::uint16_t kNotificationEvent = 0x051B;

// Status values.
inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kFailure = 0x01;
inline constexpr std::uint8_t kInvalidParameter = 0x02;
inline constexpr std::uint8_t kNotReady = 0x10;
inline constexpr std::uint8_t kAlreadyInMode = 0x11;
inline constexpr std::uint8_t kIncorrectMode = 0x12;
// The adapter's answer when it is busy: the command may be sent again.
inline constexpr std::uint8_t kMemoryAllocationError = 0x13;
inline constexpr std::uint8_t kNotConnected = 0x14;
inline constexpr std::uint8_t kProcedureComplete = 0x1A;
inline constexpr std::uint8_t kUserCanceled = 0x30;

// GAP_DeviceInformation event types.
inline constexpr std::uint8_t kScanResponse = 0x04;

// ATT request opcodes and error codes named in ATT_ErrorRsp.
inline constexpr std::uint8_t kAttReadByTypeRequest = 0x08;
inline constexpr std::uint8_t kAttReadRequest = 0x0A;
inline constexpr std::uint8_t kAttInvalidHandle = 0x01;
inline constexpr std::uint8_t kAttNotFound = 0x0A;

// The accessory's control commands.
inline constexpr std::uint16_t kBeginTransfer = 0xA501;
inline constexpr std::uint16_t kRequestChecksum = 0x8001;
inline constexpr std::uint16_t kFinishUpdate = 0xABA5;

// Builds little-endian packets byte by byte.
class ByteWriter {
  public:
    ByteWriter& U8(std::uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    ByteWriter& U16(std::uint16_t value) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        return *this;
    }
    ByteWriter& Bytes(std::span<const std::uint8_t> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes); }

  private:
    std::vector<std::uint8_t> bytes;
};

inline std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

}  // namespace orla::sim
