/*
 * Formats a Records as plain text without changing it. Summary builds the text from top to bottom
 * out of pieces made by Line, and CommandName labels the opcodes. Totals are printed even when
 * they are zero, while the shortest gap and the vanished port get a line only when they occurred.
 * Both checksums are computed here from the stored image bytes, so they stay true to what arrived
 * even when the scenario makes the accessory report a wrong one.
 */
#include "sim/records.h"

#include <cstdio>

#include "sim/checksum.h"
#include "sim/protocol.h"

namespace orla::sim {

namespace {

// An opcode without a case is still listed, since Summary prints its number beside "unknown".
const char* CommandName(std::uint16_t opcode) {
    switch (opcode) {
        case kDeviceInit:
            return "GAP_DeviceInit";
        case kSetParam:
            return "GAP_SetParam";
        case kDiscoveryRequest:
            return "GAP_DeviceDiscoveryRequest";
        case kDiscoveryCancel:
            return "GAP_DeviceDiscoveryCancel";
        case kEstablishLink:
            return "GAP_EstablishLinkRequest";
        case kTerminateLink:
            return "GAP_TerminateLinkRequest";
        case kReadUsingCharUuid:
            return "GATT_ReadUsingCharUUID";
        case kWriteNoRsp:
            return "GATT_WriteNoRsp";
        case kReadCharValue:
            return "GATT_ReadCharValue";
        default:
            return "unknown";
    }
}

// A piece holds at most 159 characters; snprintf cuts off the rest, final newline included. The
// format is not a literal here, so each caller must match the types itself, such as %zu for sizes.
std::string Line(const char* format, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

std::string Summary(const Records& records) {
    std::string text = Line("commands: %zu\n", records.commands.size());
    // The map yields opcodes in ascending order, whatever order they arrived in. The width 26 fits
    // the longest name, GAP_DeviceDiscoveryRequest, and so keeps the counts aligned.
    for (const auto& [opcode, count] : records.commandCounts)
        text += Line("  0x%04X %-26s %d\n", opcode, CommandName(opcode), count);
    text += Line("unframed bytes: %zu\n", records.unframedBytes);
    text += Line("commands lost on the way: %d\n", records.commandsLost);
    text += Line("transfer begun: %s\n", records.transferBegun ? "yes" : "no");
    text += Line("image: %zu bytes, CRC-16/ARC 0x%04X, byte sum 0x%04X\n", records.image.size(),
                 Crc16Arc(records.image), ByteSum(records.image));
    text += Line("finished: %s\n", records.finished ? "yes" : "no");
    for (const AccessoryRecord& accessory : records.accessories) {
        const Address& a = accessory.address;
        // Address is stored least significant byte first, so it is printed from index 5 down: F5
        // E4 D3 C2 B1 A0 becomes A0:B1:C2:D3:E4:F5.
        text +=
            Line("accessory %02X:%02X:%02X:%02X:%02X:%02X: ", a[5], a[4], a[3], a[2], a[1], a[0]);
        text +=
            Line("transfers %d, finishes %d, image %zu bytes, CRC-16/ARC 0x%04X, byte sum 0x%04X\n",
                 accessory.transfers, accessory.finishes, accessory.image.size(),
                 Crc16Arc(accessory.image), ByteSum(accessory.image));
    }
    text += Line("most sends of one block: %d (block %d)\n", records.mostBlockSends,
                 records.mostSentBlock);
    text += Line("blocks sent more than once: %d\n", records.blocksResent);
    text += Line("busy refusals: %d\n", records.busyRefusals);
    if (records.shortestBlockGap) {
        // A floating-point duration keeps the fraction and needs no duration_cast: 2500
        // microseconds print as 2.500 ms.
        const std::chrono::duration<double, std::milli> gap = *records.shortestBlockGap;
        text += Line("shortest gap between blocks: %.3f ms\n", gap.count());
    }
    text +=
        Line("blocks sent before the previous block's status: %d\n", records.blocksBeforeStatus);
    text += Line("link drops: %zu\n", records.drops.size());
    for (const DropRecord& drop : records.drops) {
        const std::chrono::duration<double> at = drop.at;
        text += Line("  after command %zu, %.3f s after start, reason 0x%02X\n", drop.afterCommand,
                     at.count(), drop.reason);
    }
    text += Line("commands after drop: %d\n", records.commandsAfterDrop);
    text += Line("GATT commands after drop: %d\n", records.gattAfterDrop);
    if (records.vanished) text += "port vanished\n";
    return text;
}

}  // namespace orla::sim
