// The adapter's GATT commands, carried over the link to the accessory.
#include <optional>

#include "sim/adapter.h"
#include "sim/events.h"
#include "sim/protocol.h"

namespace orla::sim {

namespace {

// Connection, start and end handles take 6 bytes, then the UUID 2 or 16.
constexpr std::size_t kReadByUuid16Length = 8;
constexpr std::size_t kReadByUuid128Length = 22;
// Connection handle and attribute handle come before a written value.
constexpr std::size_t kWriteHeaderLength = 4;
constexpr std::size_t kReadCharValueLength = 4;
// Distance of the other attributes that earlier lookup responses name.
constexpr std::uint16_t kDecoyHandleStep = 0x0100;

}  // namespace

// Reads the first 2 bytes, so callers check the length before calling.
std::uint8_t Adapter::LinkCheck(Params params) const {
    return linkedDevice && ReadU16(params, 0) == scenario.connHandle ? kSuccess : kNotConnected;
}

void Adapter::OnReadUsingCharUuid(Params params, Clock::time_point at) {
    const bool valid =
        params.size() == kReadByUuid16Length || params.size() == kReadByUuid128Length;
    std::uint8_t natural = valid ? LinkCheck(params) : kInvalidParameter;
    const std::uint16_t start = valid ? ReadU16(params, 2) : 0;
    const std::uint16_t end = valid ? ReadU16(params, 4) : 0;
    if (natural == kSuccess && (start == 0 || start > end)) natural = kInvalidParameter;
    if (!Accept(natural, at)) return;
    // A 128-bit type names none of the accessory's characteristics.
    std::optional<std::uint16_t> uuid;
    // An empty uuid equals neither characteristic, so a 128-bit lookup ends in ReadByTypeDone with
    // no answer.
    if (params.size() == kReadByUuid16Length) uuid = ReadU16(params, 6);
    for (const Characteristic* characteristic : {&scenario.control, &scenario.data}) {
        if (uuid == characteristic->uuid && characteristic->handle >= start &&
            characteristic->handle <= end) {
            AnswerLookup(*characteristic, start, at);
            return;
        }
    }
    Emit(ReadByTypeDone(scenario.connHandle), at);
}

// Three outcomes: an error event alone, the found pairs followed by the closing event, or for any
// other setting the closing event alone.
void Adapter::AnswerLookup(const Characteristic& characteristic, std::uint16_t startHandle,
                           Clock::time_point at) {
    const std::uint16_t conn = scenario.connHandle;
    if (characteristic.lookup == Lookup::ErrorRsp) {
        Emit(ErrorRsp(conn, kAttReadByTypeRequest, startHandle, kAttNotFound), at);
        return;
    }
    if (characteristic.lookup == Lookup::Found) {
        const auto value =
            accessories[*linkedDevice].Read(characteristic.handle).value_or(Payload{});
        // Counts down so that the real handle comes last: 3 responses for handle 0x0010 name
        // 0x0210, 0x0110 and then 0x0010, all with the same value.
        for (int later = characteristic.responses - 1; later >= 0; --later) {
            const auto handle =
                static_cast<std::uint16_t>(characteristic.handle + kDecoyHandleStep * later);
            Emit(ReadByTypeRsp(conn, handle, value), at);
        }
    }
    Emit(ReadByTypeDone(conn), at);
}

int Adapter::CountBlockSend(std::size_t index) {
    const Accessory& accessory = accessories[index];
    if (!accessory.TransferBegun()) return 0;
    // While the accessory's block count stands still, a further send has the same position and
    // counts as a resend: at a count of 6, two sends both belong to block 7.
    const BlockPosition position{index, accessory.Transfers(), accessory.Blocks() + 1};
    if (sentBlock != position) {
        sentBlock = position;
        sendsOfBlock = 0;
    }
    const int sends = ++sendsOfBlock;
    // Tested for exactly 2, so a block sent five times counts as one resent block.
    if (sends == 2) ++records.blocksResent;
    if (sends > records.mostBlockSends) {
        records.mostBlockSends = sends;
        records.mostSentBlock = position.block;
    }
    return sends;
}

bool Adapter::DrawBusy() {
    // Against the generator's own 32-bit output, so that a seed picks the same blocks on every
    // system.
    constexpr double kDrawRange = 4294967296.0;
    // A rate of 0.25 accepts draws below 1,073,741,824. A rate of 0 takes no number from the
    // generator.
    return scenario.busyRate > 0 &&
           static_cast<double>(busyDraws()) < scenario.busyRate * kDrawRange;
}

bool Adapter::IsBlock(const CommandRecord& command) const {
    const auto params = std::span(command.bytes).subspan(kCommandHeader);
    return command.Opcode() == kWriteNoRsp && params.size() >= kWriteHeaderLength &&
           ReadU16(params, 2) == scenario.data.handle;
}

// Expects the current block to be the last entry of records.commands already. Only a block
// directly after another block counts, so a different command in between gives no gap. A block
// handed over at 8 ms, when the one before was answered at 10 ms, counts as sent before that
// status.
void Adapter::NoteBlockTiming() {
    const auto& commands = records.commands;
    if (commands.size() < 2 || !IsBlock(commands[commands.size() - 2])) return;
    const CommandRecord& previous = commands[commands.size() - 2];
    const CommandRecord& block = commands.back();
    const Clock::duration gap = block.time - previous.time;
    if (!records.shortestBlockGap || gap < *records.shortestBlockGap)
        records.shortestBlockGap = gap;
    if (previous.answered && block.handed < *previous.answered) ++records.blocksBeforeStatus;
}

void Adapter::OnWriteNoRsp(Params params, Clock::time_point at) {
    if (params.size() < kWriteHeaderLength) {
        Accept(kInvalidParameter, at);
        return;
    }
    std::uint8_t natural = LinkCheck(params);
    const std::uint16_t handle = ReadU16(params, 2);
    const bool dataBlock = handle == scenario.data.handle;
    // Timing and sends are noted before any refusal, so blocks that are refused or sent without a
    // link count too.
    if (dataBlock) NoteBlockTiming();
    // After a drop the blocks still sent count against the transfer they belong to.
    const int sends = dataBlock && lastLinked ? CountBlockSend(*lastLinked) : 0;
    if (natural == kSuccess && dataBlock) {
        // Refused blocks use up an occurrence as well. An entry with occurrence 0 matches every
        // block, and the first matching entry decides the status.
        ++dataWrites;
        for (const auto& refusal : scenario.refusedBlocks) {
            if (refusal.occurrence == 0 || refusal.occurrence == dataWrites) {
                natural = refusal.status;
                break;
            }
        }
        // Only a block's first send can draw busy, so a resend is not turned away here again.
        if (natural == kSuccess && sends == 1 && DrawBusy()) {
            natural = kMemoryAllocationError;
            ++records.busyRefusals;
        }
    }
    if (!Accept(natural, at)) return;
    Accessory& accessory = accessories[*linkedDevice];
    // The accessory gets the block before the drops are checked, so a drop ends the link after its
    // block and not in place of it.
    accessory.Write(handle, params.subspan(kWriteHeaderLength));
    if (!dataBlock || !accessory.TransferBegun()) return;
    for (std::size_t i = 0; i < scenario.blockDrops.size(); ++i) {
        if (!blockDropsDone[i] && scenario.blockDrops[i].block == accessory.Blocks()) {
            // Stays set, so reaching the same block count on a later link does not drop that one
            // too.
            blockDropsDone[i] = true;
            DropLink(scenario.blockDrops[i].reason, at);
            return;
        }
    }
}

void Adapter::OnReadCharValue(Params params, Clock::time_point at) {
    if (params.size() != kReadCharValueLength) {
        Accept(kInvalidParameter, at);
        return;
    }
    if (!Accept(LinkCheck(params), at)) return;
    const std::uint16_t conn = scenario.connHandle;
    const std::uint16_t handle = ReadU16(params, 2);
    const auto value = accessories[*linkedDevice].Read(handle);
    // A handle without a value is answered by an ATT error. A failing readStatus touches the
    // control characteristic alone and comes with an empty value.
    if (!value) {
        Emit(ErrorRsp(conn, kAttReadRequest, handle, kAttInvalidHandle), at);
    } else if (handle == scenario.control.handle && scenario.readStatus != kSuccess) {
        Emit(ReadRsp(scenario.readStatus, conn, {}), at);
    } else {
        Emit(ReadRsp(kSuccess, conn, *value), at);
    }
}

}  // namespace orla::sim
