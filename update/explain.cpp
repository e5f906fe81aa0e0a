// Why a step of the update run failed, in one line: read from the result of its wait, the event
// the wait left in rxEvent, and the port.
#include "update/explain.h"

#include <cstdio>

#include "link/serial_link.h"
#include "update/hex_text.h"
#include "update/stages.h"

namespace orla {

std::string Lasting(std::chrono::nanoseconds duration) {
    const double seconds = std::chrono::duration<double>(duration).count();
    char text[32];
    if (seconds < 1) {
        std::snprintf(text, sizeof text, "%.0f ms", seconds * 1000);
    } else if (seconds == static_cast<double>(static_cast<long long>(seconds))) {
        // Only an exact whole number of seconds drops the decimal: 5 s prints "5 s", while 4.97 s
        // falls to the next branch and prints "5.0 s".
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    }
    return text;
}

std::string AdapterSaid(std::uint8_t status) {
    // The adapter's buffers are full; it takes the command again once they drain.
    constexpr std::uint8_t kBusy = 0x13;
    return (status == kBusy ? "busy (" : "refused (") + HexByte(status) + ")";
}

std::string LinkLossText(const hci::LinkLoss& loss) {
    // Reasons of GAP_LinkTerminated, as the Bluetooth core names them.
    constexpr std::uint8_t kSupervisionTimeout = 0x08;
    constexpr std::uint8_t kRemoteUserTerminated = 0x13;
    constexpr std::uint8_t kLocalHostTerminated = 0x16;
    // Without `terminated` the reason is not looked at, and the text names no cause.
    if (!loss.terminated) return "the link to the accessory is gone";
    switch (loss.reason) {
        case kSupervisionTimeout:
            return "the accessory went out of range or was switched off";
        case kRemoteUserTerminated:
            return "the accessory ended the link";
        case kLocalHostTerminated:
            return "the adapter ended the link";
        default:
            return "the link to the accessory dropped (reason " + HexByte(loss.reason) + ")";
    }
}

// Once the link is lost, the steps after it can fail for the same cause. The first call with
// channel.lost set goes to the view and later ones are dropped, so a loss is explained once.
void UpdateStages::Explain(const std::string& step, const std::string& why) {
    if (channel.lost) {
        if (lossExplained) return;
        lossExplained = true;
    }
    view.ExplainFailure({step, why});
}

// Tests the causes in order, and the first that applies wins: port gone, link lost, command not
// written, and only then what rxEvent holds. A later test would otherwise report a dead port or
// link as mere silence. `bound` is only quoted in the text; nothing waits here.
std::string UpdateStages::WhyWait(hci::WaitResult result, std::chrono::milliseconds bound) const {
    const hci::EventBuffer& event = state.rxEvent;
    if (const int lost = channel.stream.LostError(); lost != 0) {
        return "the port went away (" + SystemErrorText(lost) + ")";
    }
    if (channel.lost) return LinkLossText(*channel.lost);
    if (result == hci::WaitResult::NotSent) {
        return "the adapter took no data for " + Lasting(channel.bounds.write);
    }
    if (event.arrived < event.length) {
        return "the answer was cut short (" + std::to_string(event.arrived) + " of " +
               std::to_string(event.length) + " bytes)";
    }
    // An event with no bytes and no announced length passes the test above, since 0 < 0 is false,
    // and counts as silence.
    if (event.arrived == 0) return "no answer for " + Lasting(bound);
    if (event.Is(hci::kErrorRspEvent)) {
        const auto code = event.Byte(hci::field::kErrorCode);
        return "the accessory refused the request (ATT error " + HexByte(code.value_or(0)) + ")";
    }
    const auto status = event.Status();
    if (event.Is(hci::kCommandStatusEvent) && status && *status != hci::kSuccess) {
        return "the adapter said " + AdapterSaid(*status);
    }
    if (result == hci::WaitResult::StatusFailed && status) {
        return "the adapter reported status " + HexByte(*status);
    }
    // A whole event that matches none of the tests above says nothing about the failure, so the
    // step is reported as unanswered for its bound.
    return "no answer for " + Lasting(bound);
}

// Adds the number of sends and the time they took to the reason WhyWait gives. A single send, or a
// lost port or link, keeps that reason unchanged.
std::string UpdateStages::WhyResend(const Resend& resend) const {
    const std::string tries = resend.sends == 1 ? ""
                                                : ", sent " + std::to_string(resend.sends) +
                                                      " times over " + Lasting(resend.took);
    const std::string why = WhyWait(resend.result, channel.bounds.commandStatus.time);
    if (channel.stream.LostError() != 0 || channel.lost || resend.sends == 1) return why;
    // The total time is already in `tries`, so the bound of the last wait is left out. Three sends
    // over 10.2 s with a refusal of 0x13 give "the adapter said busy (0x13), sent 3 times over
    // 10.2 s".
    if (resend.result == hci::WaitResult::HeaderShort) {
        // Silence after refusals is still the adapter refusing, not an adapter that is gone.
        return (resend.refusal ? "the adapter said " + AdapterSaid(*resend.refusal) : "no answer") +
               tries;
    }
    return why + tries;
}

}  // namespace orla
