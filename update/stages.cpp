#include "update/stages.h"

#include "hci/commands.h"
#include "update/firmware.h"
#include "update/target.h"

namespace orla {
namespace {

// The adapter asks for a 7.5 ms connection interval (units of 1.25 ms).
constexpr std::uint16_t kConnectionInterval = 6;
// The data lookup's command status is read only after the accessory had time to answer.
constexpr double kPauseBeforeDataLookupStatus = 1.0;

}  // namespace

void UpdateStages::StoppableView::AppendLog(const std::string& text) {
    if (!stop.stop_requested()) inner.AppendLog(text);
}
void UpdateStages::StoppableView::SetProgressRange(int low, int high) {
    if (!stop.stop_requested()) inner.SetProgressRange(low, high);
}
void UpdateStages::StoppableView::SetProgressPos(int position) {
    if (!stop.stop_requested()) inner.SetProgressPos(position);
}
void UpdateStages::StoppableView::ShowMessage(const std::string& text) {
    if (!stop.stop_requested()) inner.ShowMessage(text);
}
void UpdateStages::StoppableView::EnableUpdateButton(bool enable) {
    if (!stop.stop_requested()) inner.EnableUpdateButton(enable);
}
void UpdateStages::StoppableView::ExplainFailure(const std::string& cause) {
    if (!stop.stop_requested()) inner.ExplainFailure(cause);
}

UpdateStages::UpdateStages(ByteStream& stream, UpdateView& target, UpdateState& runState,
                           const RunOptions& options, std::stop_token stopToken)
    : channel{stream, options.bounds, stopToken, options.tap},
      view(target, stopToken),
      state(runState),
      pause(options.pause),
      image(options.image.empty() ? FirmwareImage(kUpdateImageId) : options.image),
      stop(stopToken) {}

bool UpdateStages::Pause(double seconds) {
    const bool completed = pause ? pause(seconds) : hci::WaitSeconds(seconds, stop);
    return completed && !stop.stop_requested();
}

bool UpdateStages::InitAdapter() {
    view.AppendLog("<Wireless update adapter> init");
    if (hci::SendAndWaitStatus(channel, state.rxEvent, hci::GapDeviceInit()) != hci::kWaitOk) {
        view.AppendLog("<Wireless update adapter> init fail");
        return false;
    }
    if (hci::WaitInitDone(channel, state.rxEvent) != hci::kWaitOk) {
        view.AppendLog("<Wireless update adapter> init error");
        return false;
    }
    view.AppendLog("    Set min interval time......");
    if (hci::SendAndWaitStatus(channel, state.rxEvent,
                               hci::GapSetParam(hci::kTgapConnEstIntMin, kConnectionInterval)) !=
        hci::kWaitOk) {
        view.AppendLog("    Set min interval time fail");
        return false;
    }
    view.AppendLog("    Set min interval time success");
    view.AppendLog("    Set max interval time......");
    if (hci::SendAndWaitStatus(channel, state.rxEvent,
                               hci::GapSetParam(hci::kTgapConnEstIntMax, kConnectionInterval)) !=
        hci::kWaitOk) {
        view.AppendLog("    Set max interval time Fail");
        return false;
    }
    view.AppendLog("    Set max interval time success");
    view.AppendLog("<Wireless update adapter> init success");
    return true;
}

bool UpdateStages::EstablishLink() {
    view.AppendLog("Device establishing......");
    const auto request = hci::GapEstablishLinkRequest(state.deviceTable.deviceAddress[0]);
    if (hci::SendAndWaitStatus(channel, state.rxEvent, request) != hci::kWaitOk) {
        view.AppendLog("    Device establish request fail");
        return false;
    }
    if (hci::WaitLinkEstablished(channel, state.rxEvent, state.connHandle) != hci::kWaitOk) {
        view.AppendLog("    Wait device establish request fail");
        return false;
    }
    view.AppendLog("    Device establish request success");
    return true;
}

std::uint16_t UpdateStages::FindControlHandle() {
    const auto lookup = hci::GattReadUsingCharUuid(state.connHandle, kControlUuid);
    if (hci::SendAndWaitStatus(channel, state.rxEvent, lookup) != hci::kWaitOk) {
        view.AppendLog("    Get wireless device handle fail 1");
        return 0;
    }
    // Starts from 0, so that a lookup that finds nothing yields no handle at all.
    std::uint16_t handle = 0;
    if (hci::WaitReadByTypeDone(channel, state.rxEvent, handle) != hci::kWaitOk) return 0;
    return handle;
}

bool UpdateStages::FindDataHandle() {
    // A handle left over from an earlier run must never receive this run's firmware.
    state.dataHandle = 0;
    const bool sent =
        hci::SendCommand(channel, hci::GattReadUsingCharUuid(state.connHandle, kDataUuid));
    // A lookup that did not go out has no status to wait for.
    if (sent && !Pause(kPauseBeforeDataLookupStatus)) return false;
    if (!sent || hci::WaitCommandStatus(channel, state.rxEvent, hci::kGattReadUsingCharUuid) !=
                     hci::kWaitOk) {
        view.AppendLog("    Get wireless device handle fail 2");
        return false;
    }
    if (hci::WaitReadByTypeDone(channel, state.rxEvent, state.dataHandle) != hci::kWaitOk ||
        state.dataHandle == 0) {
        view.AppendLog("    Get wireless device handle fail 3");
        return false;
    }
    return true;
}

}  // namespace orla
