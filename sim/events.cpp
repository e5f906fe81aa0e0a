/*
 * Builds the payloads of the adapter's events as byte vectors. Each function puts the event opcode
 * and status first through Start, appends its own fields in wire order and takes the finished
 * vector out of the writer. Nothing is kept between calls, so a payload depends on the arguments
 * alone. Length and count bytes inside a payload are worked out here and must agree with what
 * follows them; framing is left to the caller.
 */
#include "sim/events.h"

#include <algorithm>

#include "sim/protocol.h"

namespace orla::sim {

namespace {

// Fixed parts of the payloads, counted from payload byte 0.
constexpr std::size_t kDeviceInformationFixed = 13;
constexpr std::size_t kDiscoveryDoneFixed = 4;
// Event type 1, address type 1 and address 6.
constexpr std::size_t kDiscoveryEntry = 8;

ByteWriter Start(std::uint16_t eventOpcode, std::uint8_t status) {
    ByteWriter writer;
    writer.U16(eventOpcode).U8(status);
    return writer;
}

}  // namespace

Payload CommandStatus(std::uint16_t commandOpcode, std::uint8_t status) {
    // No command this adapter knows returns data with its status.
    return Start(kCommandStatusEvent, status).U16(commandOpcode).U8(0).Take();
}

// The keys in `fields` are views, so the arrays behind them must live until this returns.
Payload DeviceInitDone(std::uint8_t status, const InitDoneFields& fields) {
    return Start(kDeviceInitDoneEvent, status)
        .Bytes(fields.ownAddress)
        .U16(fields.dataPacketLength)
        .U8(fields.dataPackets)
        .Bytes(fields.irk)
        .Bytes(fields.csrk)
        .Take();
}

Payload DeviceInformation(std::uint8_t eventType, const Device& device,
                          std::span<const std::uint8_t> data) {
    // Data too long for one event is cut, and the length byte below gives the cut size, so it
    // still matches the bytes that follow.
    const auto length = std::min(data.size(), kMaxEventPayload - kDeviceInformationFixed);
    return Start(kDeviceInformationEvent, kSuccess)
        .U8(eventType)
        .U8(device.addressType)
        .Bytes(device.address)
        .U8(static_cast<std::uint8_t>(device.rssi))
        .U8(static_cast<std::uint8_t>(length))
        .Bytes(data.first(length))
        .Take();
}

Payload DiscoveryDone(std::uint8_t status, std::span<const FoundDevice> devices) {
    // The division drops a last entry that would fit only in part, and the count byte covers just
    // the entries written.
    const auto count =
        std::min(devices.size(), (kMaxEventPayload - kDiscoveryDoneFixed) / kDiscoveryEntry);
    auto writer = Start(kDiscoveryDoneEvent, status);
    writer.U8(static_cast<std::uint8_t>(count));
    for (const auto& device : devices.first(count))
        writer.U8(device.eventType).U8(device.addressType).Bytes(device.address);
    return writer.Take();
}

Payload LinkEstablished(std::uint8_t status, const LinkFields& fields) {
    auto writer = Start(kLinkEstablishedEvent, status);
    writer.U8(fields.addressType).Bytes(fields.address).U16(fields.connHandle);
    // With the role byte present, the fields after it sit one byte further on.
    if (fields.withRole) writer.U8(fields.role);
    return writer.U16(fields.interval)
        .U16(fields.latency)
        .U16(fields.supervisionTimeout)
        .U8(fields.clockAccuracy)
        .Take();
}

Payload LinkTerminated(std::uint16_t connHandle, std::uint8_t reason) {
    return Start(kLinkTerminatedEvent, kSuccess).U16(connHandle).U8(reason).Take();
}

Payload ErrorRsp(std::uint16_t connHandle, std::uint8_t requestOpcode, std::uint16_t handle,
                 std::uint8_t errorCode) {
    // The PDU holds the request opcode, the handle and the error code.
    constexpr std::uint8_t kPduLength = 4;
    return Start(kErrorRspEvent, kSuccess)
        .U16(connHandle)
        .U8(kPduLength)
        .U8(requestOpcode)
        .U16(handle)
        .U8(errorCode)
        .Take();
}

Payload ReadByTypeRsp(std::uint16_t connHandle, std::uint16_t handle,
                      std::span<const std::uint8_t> value) {
    // The handle counts in the pair: a 20-byte value gives a pair length of 22 and a PDU length of
    // 23. A value above 252 bytes would overflow the PDU's length byte.
    const auto pairLength = static_cast<std::uint8_t>(2 + value.size());
    // The PDU is the pair length byte and the one pair.
    return Start(kReadByTypeRspEvent, kSuccess)
        .U16(connHandle)
        .U8(static_cast<std::uint8_t>(1 + pairLength))
        .U8(pairLength)
        .U16(handle)
        .Bytes(value)
        .Take();
}

// Same opcode as a lookup answer; the status and the empty PDU mark the end of the lookup.
Payload ReadByTypeDone(std::uint16_t connHandle) {
    return Start(kReadByTypeRspEvent, kProcedureComplete).U16(connHandle).U8(0).Take();
}

Payload ReadRsp(std::uint8_t status, std::uint16_t connHandle,
                std::span<const std::uint8_t> value) {
    return Start(kReadRspEvent, status)
        .U16(connHandle)
        .U8(static_cast<std::uint8_t>(value.size()))
        .Bytes(value)
        .Take();
}

Payload Notification(std::uint16_t connHandle, std::uint16_t handle,
                     std::span<const std::uint8_t> value) {
    return Start(kNotificationEvent, kSuccess)
        .U16(connHandle)
        .U8(static_cast<std::uint8_t>(2 + value.size()))
        .U16(handle)
        .Bytes(value)
        .Take();
}

}  // namespace orla::sim
