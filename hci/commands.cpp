/*
 * Builds the adapter's command packets as fixed-size arrays and reads the opcode back out of a
 * finished packet. Each builder names its packet's full size as the template argument of a writer,
 * which emits the header at once and then appends the chained parameters in wire order. The
 * functions keep no state and send nothing; the returned array is the caller's own copy.
 */
#include "hci/commands.h"

#include <algorithm>

namespace orla::hci {
namespace {

inline constexpr std::size_t kCommandHeaderSize = 4;

// Writes a command header and then parameters, little-endian, into a packet of fixed size.
template <std::size_t N>
class PacketWriter {
  public:
    // The length byte is fixed here from N, before any parameter is written, and nothing counts
    // them later. The chained calls must therefore add exactly N - 4 bytes: for N = 7 the length
    // is 3, as one Byte and one Word fill.
    explicit PacketWriter(std::uint16_t opcode) {
        Byte(kCommandPacket);
        Word(opcode);
        Byte(static_cast<std::uint8_t>(N - kCommandHeaderSize));
    }
    PacketWriter& Byte(std::uint8_t value) {
        packet[used++] = value;
        return *this;
    }
    PacketWriter& Word(std::uint16_t value) {
        Byte(static_cast<std::uint8_t>(value & 0xFF));
        return Byte(static_cast<std::uint8_t>(value >> 8));
    }
    // Copies in the order given, with no byte swap, unlike Word.
    PacketWriter& Bytes(std::span<const std::uint8_t> values) {
        std::copy(values.begin(), values.end(), packet.begin() + static_cast<long>(used));
        used += values.size();
        return *this;
    }
    // Only moves the position on; the skipped bytes are zero because `packet` is
    // value-initialized.
    PacketWriter& Zeros(std::size_t count) {
        used += count;
        return *this;
    }
    std::array<std::uint8_t, N> Done() const { return packet; }

  private:
    std::array<std::uint8_t, N> packet{};
    std::size_t used = 0;
};

constexpr std::size_t kKeySize = 16;
constexpr std::size_t kSignCounterSize = 4;

}  // namespace

// 42 is the header's 4, then 1 + 1 + 16 + 16 + 4 parameter bytes.
std::array<std::uint8_t, 42> GapDeviceInit() {
    return PacketWriter<42>(kGapDeviceInit)
        .Byte(kRoleCentral)
        .Byte(kMaxScanResponses)
        .Zeros(kKeySize)  // identity resolving key
        .Zeros(kKeySize)  // connection signature resolving key
        .Zeros(kSignCounterSize)
        .Done();
}

// GapSetParam(0x15, 6) gives 01 30 FE 03 15 06 00.
std::array<std::uint8_t, 7> GapSetParam(std::uint8_t paramId, std::uint16_t value) {
    return PacketWriter<7>(kGapSetParam).Byte(paramId).Word(value).Done();
}

std::array<std::uint8_t, 7> GapDeviceDiscoveryRequest() {
    return PacketWriter<7>(kGapDeviceDiscoveryRequest)
        .Byte(kDiscoverAll)
        .Byte(kActiveScan)
        .Byte(kWhiteListOff)
        .Done();
}

std::array<std::uint8_t, 4> GapDeviceDiscoveryCancel() {
    return PacketWriter<4>(kGapDeviceDiscoveryCancel).Done();
}

std::array<std::uint8_t, 13> GapEstablishLinkRequest(const DeviceAddress& peer) {
    // The address type goes out as public whatever the scan reported.
    return PacketWriter<13>(kGapEstablishLinkRequest)
        .Byte(kHighDutyCycleOff)
        .Byte(kWhiteListOff)
        .Byte(kPublicAddress)
        .Bytes(peer)
        .Done();
}

std::array<std::uint8_t, 12> GattReadUsingCharUuid(std::uint16_t connHandle, std::uint16_t uuid) {
    return PacketWriter<12>(kGattReadUsingCharUuid)
        .Word(connHandle)
        .Word(kFirstAttributeHandle)
        .Word(kLastAttributeHandle)
        .Word(uuid)
        .Done();
}

std::array<std::uint8_t, 10> GattWriteNoRsp(std::uint16_t connHandle, std::uint16_t handle,
                                            std::uint16_t value) {
    return PacketWriter<10>(kGattWriteNoRsp).Word(connHandle).Word(handle).Word(value).Done();
}

std::array<std::uint8_t, 24> GattWriteNoRsp(std::uint16_t connHandle, std::uint16_t handle,
                                            std::span<const std::uint8_t, kBlockValueSize> block) {
    return PacketWriter<24>(kGattWriteNoRsp).Word(connHandle).Word(handle).Bytes(block).Done();
}

std::array<std::uint8_t, 8> GattReadCharValue(std::uint16_t connHandle, std::uint16_t handle) {
    return PacketWriter<8>(kGattReadCharValue).Word(connHandle).Word(handle).Done();
}

// Bytes 01 04 FE give 0xFE04. A packet too short to hold an opcode gives 0; the packet type is not
// checked. SendAndWaitStatus matches the adapter's status against this result.
std::uint16_t CommandOpcode(std::span<const std::uint8_t> packet) {
    if (packet.size() < 3) return 0;
    return static_cast<std::uint16_t>(packet[1] | (packet[2] << 8));
}

}  // namespace orla::hci
