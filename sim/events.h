// Payloads of the adapter's events, every field laid out in full (opcode, status, then the
// rest), ready to be framed as 04 FF length payload.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/scenario.h"

namespace orla::sim {

using Payload = std::vector<std::uint8_t>;

struct InitDoneFields {
    Address ownAddress;
    std::uint16_t dataPacketLength;
    std::uint8_t dataPackets;
    std::span<const std::uint8_t, 16> irk;
    std::span<const std::uint8_t, 16> csrk;
};

struct LinkFields {
    std::uint8_t addressType;
    Address address;
    std::uint16_t connHandle;
    std::uint16_t interval;
    std::uint16_t latency;
    std::uint16_t supervisionTimeout;
    std::uint8_t clockAccuracy;
    bool withRole;
    std::uint8_t role;
};

// One entry of GAP_DeviceDiscoveryDone's device list.
struct FoundDevice {
    std::uint8_t eventType;
    std::uint8_t addressType;
    Address address;
};

Payload CommandStatus(std::uint16_t commandOpcode, std::uint8_t status);
Payload DeviceInitDone(std::uint8_t status, const InitDoneFields& fields);
Payload DeviceInformation(std::uint8_t eventType, const Device& device,
                          std::span<const std::uint8_t> data);
Payload DiscoveryDone(std::uint8_t status, std::span<const FoundDevice> devices);
Payload LinkEstablished(std::uint8_t status, const LinkFields& fields);
Payload LinkTerminated(std::uint16_t connHandle, std::uint8_t reason);
Payload ErrorRsp(std::uint16_t connHandle, std::uint8_t requestOpcode, std::uint16_t handle,
                 std::uint8_t errorCode);
// One handle-value pair per response; all pairs of one response share the value's length.
Payload ReadByTypeRsp(std::uint16_t connHandle, std::uint16_t handle,
                      std::span<const std::uint8_t> value);
Payload ReadByTypeDone(std::uint16_t connHandle);
Payload ReadRsp(std::uint8_t status, std::uint16_t connHandle, std::span<const std::uint8_t> value);
Payload Notification(std::uint16_t connHandle, std::uint16_t handle,
                     std::span<const std::uint8_t> value);

}  // namespace orla::sim
