// The image transfer: the application region goes to the data characteristic in 16-byte blocks,
// both checksums are kept as it goes, and the accessory's own checksum must match one of them.
#include "hci/commands.h"
#include "update/checksum.h"
#include "update/firmware.h"
#include "update/stages.h"
#include "update/target.h"

namespace orla {
namespace {

// Writes without response are paced; the accessory sends nothing back per block.
constexpr double kPauseBeforeBlock = 0.01;
// The accessory needs time after the last block, and again to compute its checksum.
constexpr double kPauseBeforeChecksumRequest = 0.2;
constexpr double kPauseBeforeChecksumRead = 0.2;

}  // namespace

int UpdateStages::SendUntilAccepted(std::span<const std::uint8_t> packet, bool brokenAnswerEnds) {
    const Deadline resendEnd = Clock::now() + channel.bounds.resend;
    // The first send's wait keeps its own bound; later ones end with the resend bound.
    Deadline waitEnd = kNoDeadline;
    int result = hci::kWaitHeaderShort;
    do {
        result = hci::SendAndWaitStatus(channel, state.rxEvent, packet, {}, waitEnd);
        // A port that stopped taking bytes mid-packet leaves nothing to send again.
        if (result == hci::kWaitOk || result == hci::kWaitNotSent) return result;
        if (brokenAnswerEnds && result == hci::kWaitCommandPayloadShort) return result;
        waitEnd = resendEnd;
    } while (!Stopped() && Clock::now() < resendEnd);
    return result;
}

bool UpdateStages::WriteControl(std::uint16_t command) {
    const auto packet = hci::GattWriteNoRsp(state.connHandle, state.controlHandle, command);
    return SendUntilAccepted(packet, false) == hci::kWaitOk;
}

std::uint16_t UpdateStages::ReadDeviceChecksum() {
    state.checksumReadFailed = 0;
    const auto packet = hci::GattReadCharValue(state.connHandle, state.controlHandle);
    const bool accepted = SendUntilAccepted(packet, false) == hci::kWaitOk;
    std::uint16_t value = 0;
    if (!accepted || hci::WaitReadResponse(channel, state.rxEvent, value,
                                           state.checksumReadFailed) != hci::kWaitOk) {
        state.checksumReadFailed = 1;
    }
    return value;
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
        if (!Pause(kPauseBeforeBlock)) return false;
        const Block block = ImageBlock(image, k);
        state.imageCrc = Crc16Arc(state.imageCrc, block);
        state.imageSum = ByteSum(state.imageSum, block);
        // A block whose answer came back broken ends the transfer at once.
        const auto packet = hci::GattWriteNoRsp(state.connHandle, state.dataHandle, block);
        if (SendUntilAccepted(packet, true) != hci::kWaitOk) {
            view.AppendLog("    Write date fail");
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
    return false;
}

}  // namespace orla
