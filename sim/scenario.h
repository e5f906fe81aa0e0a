// Everything a simulated session can vary: the devices in range, the accessory's characteristics
// and every fault the application must survive. The defaults are one RV-KT9 in range that takes
// a correct update.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orla::sim {

// A Bluetooth address as it travels: least significant byte first.
using Address = std::array<std::uint8_t, 6>;

struct Device {
    std::string name = "RV-KT9";
    // Shown as A0:B1:C2:D3:E4:F5.
    Address address{0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};
    // 0 public, 1 random. A link is made only when the request names the same type.
    std::uint8_t addressType = 0;
    // Event type of its advertising report (0x00 connectable undirected).
    std::uint8_t advertType = 0x00;
    // Event type carried by its scan response; anything but 0x04 hides it from the application.
    std::uint8_t responseType = 0x04;
    std::int8_t rssi = -55;
    // How long after the scan starts its reports come; a scan that ends first never sees it.
    std::chrono::milliseconds delay{0};
    // When it is brought into range and when it is taken away, counted from the simulator's
    // start: only in between does a scan see it or a link reach it. A link up when it leaves
    // drops.
    std::chrono::milliseconds arrive{0};
    std::optional<std::chrono::milliseconds> leave;
    // Scan-response data sent verbatim instead of the name structure (length, 0x09, name).
    std::optional<std::vector<std::uint8_t>> responseData;
    // On a conveyor: in range only once the device at this index has taken the finish
    // command, and, with `leavesOnFinish`, out of range again once it has taken it itself.
    std::optional<std::size_t> after;
    bool leavesOnFinish = false;
};

enum class Lookup {
    Found,     // status-0 ATT_ReadByTypeRsp events, then the closing 0x1A one
    NotFound,  // only the closing 0x1A event
    ErrorRsp,  // ATT_ErrorRsp (attribute not found) and no closing event
};

struct Characteristic {
    std::uint16_t uuid;
    std::uint16_t handle;
    Lookup lookup = Lookup::Found;
    // Status-0 responses a lookup gets; the earlier ones carry other handles, the last the real
    // one.
    int responses = 1;
};

enum class ChecksumMode {
    Crc16Arc,
    ByteSum,
    Wrong,  // neither the CRC nor the sum of what arrived
};

// Chooses events by kind and occurrence. `opcode` is an event opcode (0x0605: every
// GAP_LinkEstablished), or a command opcode meaning the command status that answers that
// command (0xFDB6: the status of every GATT_WriteNoRsp), or 0 for every event. `occurrence`
// counts the chosen events from 1; 0 means every one of them.
struct EventMatch {
    std::uint16_t opcode = 0;
    int occurrence = 0;
};

// The Nth (from 1; 0 every) command with this opcode gets this command status, and then none
// of the events that would follow it; with `onward`, so does every later one.
struct StatusOverride {
    std::uint16_t opcode;
    int occurrence;
    std::uint8_t status;
    bool onward = false;
};

// The Nth (from 1; 0 every) command with this opcode that the host sends, a resend counting as
// one more, is lost on the way, as a byte lost on a USB serial line loses it: the adapter never
// receives it, so it is neither answered nor carried out.
struct CommandLoss {
    std::uint16_t opcode;
    int occurrence;
};

// The Nth (from 1; 0 every) GATT_WriteNoRsp to the data handle is refused with this status
// (0x04 no buffer or 0x13 memory allocation), and the block is not stored.
struct BlockRefusal {
    int occurrence;
    std::uint8_t status = 0x04;
};

// The link drops as when the accessory is carried out of range: GAP_LinkTerminated with
// `reason`, then status 0x14 for every GATT command until a new link is made. Each drop happens
// once.
struct BlockDrop {
    // Right after this block of a transfer is accepted, counted from 1 at BEGIN_TRANSFER.
    int block;
    std::uint8_t reason = 0x08;
};

struct TimedDrop {
    // Counted from the link's establishment; the first link that lasts this long drops.
    std::chrono::milliseconds afterLink;
    std::uint8_t reason = 0x08;
};

// The chosen event keeps its announced length but its last `missing` bytes are never sent
// (more than the payload cuts into the header), and the rest of that answer is lost with them.
struct Truncation {
    EventMatch event;
    int missing = 1;
};

struct Garbage {
    EventMatch event;
    std::vector<std::uint8_t> bytes{0x00, 0xFF, 0x55};
};

// The chosen event comes this much later than it would, and everything the adapter sends after
// it waits behind it, as from an adapter that stalls.
struct Lateness {
    EventMatch event;
    std::chrono::milliseconds by{0};
};

enum class StrayKind {
    Notification,   // ATT_HandleValueNotification from the accessory
    ForeignStatus,  // a command status for GAP_TerminateLinkRequest, which nobody sent
};

// An unrelated event sent before each chosen event.
struct Interleave {
    EventMatch event;
    StrayKind kind = StrayKind::Notification;
};

struct Scenario {
    std::vector<Device> devices{Device{}};
    // The adapter's own scan time.
    std::chrono::milliseconds scanTime{10'240};
    // A cancel finds the scan just ended: GAP_DeviceDiscoveryDone (status 0, the device list)
    // goes out first, then the cancel's command status 0x12.
    bool scanEndsBeforeCancel = false;
    // Replaces the status of every GAP_DeviceDiscoveryDone.
    std::optional<std::uint8_t> discoveryDoneStatus;
    std::uint8_t initDoneStatus = 0;
    std::uint8_t linkStatus = 0;
    // Newer stacks put a role byte into GAP_LinkEstablished (20-byte payload).
    bool linkRoleByte = false;
    std::uint16_t connHandle = 0x0000;
    Characteristic control{0xFFF1, 0x0025};
    Characteristic data{0xFFF6, 0x0028};
    ChecksumMode checksum = ChecksumMode::Crc16Arc;
    // Status of the ATT_ReadRsp that answers a read of the control characteristic.
    std::uint8_t readStatus = 0;
    std::vector<StatusOverride> statusOverrides;
    std::vector<CommandLoss> lostCommands;
    std::vector<BlockRefusal> refusedBlocks;
    // This share of blocks is refused once with 0x13 (busy) and accepted when sent again; which
    // ones is drawn from `seed`, so that a run repeats.
    double busyRate = 0;
    std::uint32_t seed = 1;
    std::vector<BlockDrop> blockDrops;
    std::vector<TimedDrop> timedDrops;
    std::vector<Truncation> truncations;
    std::vector<Garbage> garbage;
    std::vector<Interleave> interleaves;
    std::vector<Lateness> lateEvents;
    // From this command on (counting every command received from 1) nothing is answered; 0 never.
    int silentFromCommand = 0;
    // When this command arrives the port vanishes, before answering it; 0 never.
    int vanishAtCommand = 0;
    // Both directions at 57600 baud, 10 bits a byte, instead of at once.
    bool uart = false;
    Address adapterAddress{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};
};

}  // namespace orla::sim
