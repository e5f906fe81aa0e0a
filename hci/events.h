// The events Orla reads from the update adapter: the receive buffer for one event and the
// place of every field that is read. A field beyond the payload that arrived is absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orla::hci {

inline constexpr std::uint8_t kEventPacket = 0x04;
inline constexpr std::uint8_t kVendorSpecificEvent = 0xFF;
inline constexpr std::size_t kEventHeaderSize = 3;
inline constexpr std::size_t kMaxPayload = 255;

inline constexpr std::uint16_t kCommandStatusEvent = 0x067F;  // GAP_HCI_ExtentionCommandStatus
inline constexpr std::uint16_t kDeviceInitDoneEvent = 0x0600;
inline constexpr std::uint16_t kDeviceDiscoveryDoneEvent = 0x0601;
inline constexpr std::uint16_t kDeviceInformationEvent = 0x060D;
inline constexpr std::uint16_t kLinkEstablishedEvent = 0x0605;
inline constexpr std::uint16_t kLinkTerminatedEvent = 0x0606;
inline constexpr std::uint16_t kErrorRspEvent = 0x0501;
inline constexpr std::uint16_t kReadByTypeRspEvent = 0x0509;
inline constexpr std::uint16_t kReadRspEvent = 0x050B;

inline constexpr std::uint8_t kSuccess = 0x00;
inline constexpr std::uint8_t kBleProcedureComplete = 0x1A;
inline constexpr std::uint8_t kBleGapUserCanceled = 0x30;
// A command for a connection that is gone.
inline constexpr std::uint8_t kBleNotConnected = 0x14;

inline constexpr std::uint8_t kScanResponse = 0x04;

// The ATT requests behind a characteristic lookup and a characteristic read, as an error
// response names them.
inline constexpr std::uint8_t kAttReadByTypeRequest = 0x08;
inline constexpr std::uint8_t kAttReadRequest = 0x0A;

// Payload offsets. Every event starts with its opcode (0-1) and a status (2).
namespace field {
inline constexpr std::size_t kOpcode = 0;
inline constexpr std::size_t kStatus = 2;
inline constexpr std::size_t kAnsweredOpcode = 3;   // command status: the command it answers
inline constexpr std::size_t kInfoEventType = 3;    // device information
inline constexpr std::size_t kInfoAddressType = 4;  // device information
inline constexpr std::size_t kInfoAddress = 5;      // device information, 6 bytes
inline constexpr std::size_t kInfoRssi = 11;        // device information, signed dBm
inline constexpr std::size_t kInfoDataLength = 12;  // device information
inline constexpr std::size_t kInfoData = 13;        // advertising or scan-response data
inline constexpr std::size_t kLinkConnHandle = 10;  // link established
inline constexpr std::size_t kEndedConnHandle = 3;  // link terminated
inline constexpr std::size_t kEndReason = 5;        // link terminated
inline constexpr std::size_t kFirstPairHandle = 7;  // read-by-type response
inline constexpr std::size_t kReadValue = 6;        // read response
inline constexpr std::size_t kErrorRequest = 6;     // error response: the ATT request refused
inline constexpr std::size_t kErrorCode = 9;        // error response
}  // namespace field

struct EventBuffer {
    std::uint8_t packetType = 0;
    std::uint8_t eventCode = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, kMaxPayload> payload{};
    // Payload bytes of the current event that arrived; nothing beyond them is ever read.
    std::size_t arrived = 0;

    std::span<const std::uint8_t> Payload() const { return {payload.data(), arrived}; }

    std::optional<std::uint8_t> Byte(std::size_t offset) const {
        if (offset >= arrived) return std::nullopt;
        return payload[offset];
    }
    std::optional<std::uint16_t> Word(std::size_t offset) const {
        if (offset + 2 > arrived) return std::nullopt;
        return static_cast<std::uint16_t>(payload[offset] | (payload[offset + 1] << 8));
    }
    std::optional<std::span<const std::uint8_t>> Bytes(std::size_t offset,
                                                       std::size_t count) const {
        if (offset + count > arrived) return std::nullopt;
        return std::span<const std::uint8_t>(payload.data() + offset, count);
    }

    std::optional<std::uint16_t> Opcode() const { return Word(field::kOpcode); }
    std::optional<std::uint8_t> Status() const { return Byte(field::kStatus); }
    bool Is(std::uint16_t eventOpcode) const { return Opcode() == eventOpcode; }
    // An ATT_ErrorRsp by which the accessory refused this request.
    bool IsErrorFor(std::uint8_t attRequest) const {
        return Is(kErrorRspEvent) && Byte(field::kErrorRequest) == attRequest;
    }
};

}  // namespace orla::hci
