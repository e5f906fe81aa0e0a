// The image transfer: the application region goes to the data characteristic in 16-byte blocks,
// both checksums are kept as it goes, and the accessory's own checksum must match one of them.
#include <algorithm>
#include <chrono>
#include <string>

#include "hci/commands.h"
#include "update/checksum.h"
#include "update/explain.h"
#include "update/firmware.h"
#include "update/hex_text.h"
#include "update/pauses.h"
#include "update/stages.h"
#include "update/target.h"

namespace orla {

UpdateStages::Resend UpdateStages::SendUntilAccepted(std::span<const std::uint8_t> packet,
                                                     bool brokenAnswerEnds,
                                                     const std::string& what) {
    const std::uint16_t opcode = hci::CommandOpcode(packet);
    // A status still owed by the command before this one would otherwise answer this one.
    hci::EventBuffer owed;
    hci::WaitOwedStatus(channel, owed, opcode);
    const auto start = Clock::now();
    const Deadline resendEnd = start + channel.bounds.resend;
    // The first send's wait keeps its own bound; later ones end with the resend bound.
    Deadline waitEnd = kNoDeadline;
    Resend resend{hci::WaitResult::HeaderShort, 0, {}, {}};
    for (;;) {
        // The pace counts from the moment the whole packet was written.
        const bool sent = hci::SendCommand(channel, packet);
        if (sent) lastSent = Clock::now();
        resend.result = channel.lost ? hci::WaitResult::LinkLost
                        : !sent
                            ? hci::WaitResult::NotSent
                            : hci::WaitCommandStatus(channel, state.rxEvent, opcode, {}, waitEnd);
        ++resend.sends;
        resend.took = Clock::now() - start;
        // A port that stopped taking bytes mid-packet leaves nothing to send again.
        const bool over = resend.result == hci::WaitResult::Ok ||
                          resend.result == hci::WaitResult::NotSent ||
                          resend.result == hci::WaitResult::LinkLost ||
                          (brokenAnswerEnds && resend.result == hci::WaitResult::PayloadShort);
        if (over || Stopped() || Clock::now() >= resendEnd) break;
        const auto status = state.rxEvent.Status();
        const bool refused = resend.result == hci::WaitResult::StatusFailed && status;
        if (refused) resend.refusal = *status;
        view.SetProgressNote(refused ? "adapter " + AdapterSaid(*status) + ", sending " + what +
                                           " again"
                                     : "no answer, sending " + what + " again");
        // A busy adapter is asked again only after a moment, never flooded.
        if (refused && !Pause(kPauseAfterRefusal)) break;
        // The refusal may have been the late answer to a send that went unanswered; the status
        // of the send after it is then still to come, and says whether that one got through.
        if (refused && hci::WaitOwedStatus(channel, owed, opcode, resendEnd)) {
            state.rxEvent = owed;
            resend.result = hci::WaitResult::Ok;
            break;
        }
        if (Stopped() || Clock::now() >= resendEnd) break;
        waitEnd = resendEnd;
    }
    if (resend.sends > 1) view.SetProgressNote("");
    return resend;
}

bool UpdateStages::WriteControl(std::uint16_t command) {
    const std::string step = command == BEGIN_TRANSFER     ? "begin command"
                             : command == REQUEST_CHECKSUM ? "checksum request"
                                                           : "finish command";
    const auto packet = hci::GattWriteNoRsp(state.connHandle, state.controlHandle, command);
    const Resend resend = SendUntilAccepted(packet, false, "the " + step);
    if (resend.result == hci::WaitResult::Ok) return true;
    Explain(step, WhyResend(resend));
    return false;
}

std::uint16_t UpdateStages::ReadDeviceChecksum() {
    state.checksumReadFailed = 0;
    checksumFailure.clear();
    const auto packet = hci::GattReadCharValue(state.connHandle, state.controlHandle);
    const Resend resend = SendUntilAccepted(packet, false, "the checksum read");
    std::uint16_t value = 0;
    if (resend.result != hci::WaitResult::Ok) {
        checksumFailure = WhyResend(resend);
        state.checksumReadFailed = 1;
        return value;
    }
    const hci::WaitResult result =
        hci::WaitReadResponse(channel, state.rxEvent, value, state.checksumReadFailed);
    const hci::EventBuffer& answer = state.rxEvent;
    if (result == hci::WaitResult::Ok && !state.checksumReadFailed) return value;
    state.checksumReadFailed = 1;
    if (result == hci::WaitResult::Ok && answer.Is(hci::kReadRspEvent)) {
        checksumFailure = answer.Status() != hci::kSuccess
                              ? "the accessory answered with status " + HexByte(*answer.Status())
                              : "the value read holds no checksum";
    } else {
        checksumFailure = WhyWait(result, channel.bounds.lookup.time);
    }
    return value;
}

bool UpdateStages::PauseBeforeBlock() {
    if (pace == Pace::Answer) return Pause(kPauseBeforeBlock);
    // The status of the last send was read already: one block in flight, as with answer.
    const std::chrono::duration<double> left =
        lastSent + std::chrono::duration<double>(kPauseBeforeBlock) - Clock::now();
    return Pause(std::max(left.count(), 0.0));
}

bool UpdateStages::TransferImage() {
    const std::size_t length = image.size();
    // Blocks sent to an accessory that never heard the start would be lost on it.
    if (!WriteControl(BEGIN_TRANSFER)) {
        view.AppendLog("    Write date fail");
        return false;
    }
    view.SetProgressRange(static_cast<int>(kApplicationOffset), static_cast<int>(length));
    state.imageSum = 0;
    state.imageCrc = 0;
    for (std::size_t k = 0; k < BlockCount(length); ++k) {
        if (!PauseBeforeBlock()) return false;
        const Block block = ImageBlock(image, k);
        state.imageCrc = Crc16Arc(state.imageCrc, block);
        state.imageSum = ByteSum(state.imageSum, block);
        // A block whose answer came back broken ends the transfer at once.
        const auto packet = hci::GattWriteNoRsp(state.connHandle, state.dataHandle, block);
        const std::string what = "block " + std::to_string(k + 1);
        const Resend resend = SendUntilAccepted(packet, true, what);
        if (resend.result != hci::WaitResult::Ok) {
            view.AppendLog("    Write date fail");
            Explain(what + " of " + std::to_string(BlockCount(length)), WhyResend(resend));
            return false;
        }
        view.SetProgressPos(static_cast<int>(BlockOffset(k + 1)));
    }
    view.AppendLog("    Write date success");
    if (!Pause(kPauseBeforeChecksumRequest)) return false;
    view.AppendLog("Verify......");
    const bool requested = WriteControl(REQUEST_CHECKSUM);
    if (!Pause(kPauseBeforeChecksumRead)) return false;
    // Without the request the accessory never computed a checksum; what it holds proves nothing.
    const std::uint16_t deviceChecksum = requested ? ReadDeviceChecksum() : 0;
    if (requested && !state.checksumReadFailed &&
        (deviceChecksum == state.imageCrc || deviceChecksum == state.imageSum)) {
        return true;
    }
    view.AppendLog("    Verify error");
    // A refused checksum request was explained as it failed.
    if (requested && state.checksumReadFailed) Explain("checksum read", checksumFailure);
    if (requested && !state.checksumReadFailed) {
        Explain("verify", "the accessory computed " + HexWord(deviceChecksum) + ", expected " +
                              HexWord(state.imageCrc) + " (CRC-16/ARC) or " +
                              HexWord(state.imageSum) + " (byte sum)");
    }
    return false;
}

}  // namespace orla
