// The commands Orla sends to the update adapter, each as its exact packet bytes: packet type,
// opcode low byte first, parameter length, parameters. Every fixed value has a name here.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orla::hci {

inline constexpr std::uint8_t kCommandPacket = 0x01;

inline constexpr std::uint16_t kGapDeviceInit = 0xFE00;
inline constexpr std::uint16_t kGapSetParam = 0xFE30;
inline constexpr std::uint16_t kGapDeviceDiscoveryRequest = 0xFE04;
inline constexpr std::uint16_t kGapDeviceDiscoveryCancel = 0xFE05;
inline constexpr std::uint16_t kGapEstablishLinkRequest = 0xFE09;
inline constexpr std::uint16_t kGattReadUsingCharUuid = 0xFDB4;
inline constexpr std::uint16_t kGattWriteNoRsp = 0xFDB6;
inline constexpr std::uint16_t kGattReadCharValue = 0xFD8A;

// GAP_DeviceInit: a central that keeps at most five scan responses, with no keys of its own.
inline constexpr std::uint8_t kRoleCentral = 0x08;
inline constexpr std::uint8_t kMaxScanResponses = 5;

// GAP_SetParam ids of the connection interval the adapter asks for when it connects.
inline constexpr std::uint8_t kTgapConnEstIntMin = 0x15;
inline constexpr std::uint8_t kTgapConnEstIntMax = 0x16;

// Discovery of all devices with scan requests, so that scan responses (with names) come back.
inline constexpr std::uint8_t kDiscoverAll = 0x03;
inline constexpr std::uint8_t kActiveScan = 0x01;
inline constexpr std::uint8_t kWhiteListOff = 0x00;
inline constexpr std::uint8_t kHighDutyCycleOff = 0x00;
inline constexpr std::uint8_t kPublicAddress = 0x00;

// Characteristic lookups search the device's whole handle range.
inline constexpr std::uint16_t kFirstAttributeHandle = 0x0001;
inline constexpr std::uint16_t kLastAttributeHandle = 0xFFFF;

inline constexpr std::size_t kAddressSize = 6;
inline constexpr std::size_t kBlockValueSize = 16;

using DeviceAddress = std::array<std::uint8_t, kAddressSize>;

std::array<std::uint8_t, 42> GapDeviceInit();
std::array<std::uint8_t, 7> GapSetParam(std::uint8_t paramId, std::uint16_t value);
std::array<std::uint8_t, 7> GapDeviceDiscoveryRequest();
std::array<std::uint8_t, 4> GapDeviceDiscoveryCancel();
std::array<std::uint8_t, 13> GapEstablishLinkRequest(const DeviceAddress& peer);
std::array<std::uint8_t, 12> GattReadUsingCharUuid(std::uint16_t connHandle, std::uint16_t uuid);
std::array<std::uint8_t, 10> GattWriteNoRsp(std::uint16_t connHandle, std::uint16_t handle,
                                            std::uint16_t value);
std::array<std::uint8_t, 24> GattWriteNoRsp(std::uint16_t connHandle, std::uint16_t handle,
                                            std::span<const std::uint8_t, kBlockValueSize> block);
std::array<std::uint8_t, 8> GattReadCharValue(std::uint16_t connHandle, std::uint16_t handle);

// The opcode a command packet carries, for logs and checks.
std::uint16_t CommandOpcode(std::span<const std::uint8_t> packet);

}  // namespace orla::hci
