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
// Pauses this long or longer read the port while the link is up, so that its loss ends them at
// once; a block's pause is followed by a wait that notices it anyway.
constexpr double kShortestWatchedPause = 0.1;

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
void UpdateStages::StoppableView::ExplainFailure(const FailureCause& cause) {
    if (!stop.stop_requested()) inner.ExplainFailure(cause);
}
void UpdateStages::StoppableView::SetProgressNote(const std::string& note) {
    if (!stop.stop_requested()) inner.SetProgressNote(note);
}
void UpdateStages::StoppableView::ExplainPassOver(const std::string& reason) {
    if (!stop.stop_requested()) inner.ExplainPassOver(reason);
}

UpdateStages::UpdateStages(ByteStream& stream, UpdateView& target, UpdateState& runState,
                           const RunOptions& options, std::stop_token stopToken)
    : channel{stream, options.bounds, stopToken, options.tap},
      view(target, stopToken),
      state(runState),
      pause(options.pause),
      image(options.image.empty() ? FirmwareImage(kUpdateImageId) : options.image),
      choice(options.choice),
      pace(options.pace),
      stop(stopToken) {}

bool UpdateStages::Pause(double seconds) {
    // After a lost link the next step fails at once; there is nothing left to wait for.
    if (channel.lost) return !stop.stop_requested();
    bool completed = false;
    if (pause) {
        completed = pause(seconds);
    } else if (channel.link && seconds >= kShortestWatchedPause) {
        completed = hci::PauseWatchingLink(channel, seconds);
    } else {
        completed = hci::WaitSeconds(seconds, stop);
    }
    return completed && !stop.stop_requested();
}

bool UpdateStages::InitAdapter() {
    const auto commandStatus = channel.bounds.commandStatus.time;
    view.AppendLog("<Wireless update adapter> init");
    hci::WaitResult result = hci::SendAndWaitStatus(channel, state.rxEvent, hci::GapDeviceInit());
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("<Wireless update adapter> init fail");
        Explain("adapter init", WhyWait(result, commandStatus));
        return false;
    }
    result = hci::WaitInitDone(channel, state.rxEvent);
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("<Wireless update adapter> init error");
        Explain("adapter init done", WhyWait(result, channel.bounds.initDone.time));
        return false;
    }
    view.AppendLog("    Set min interval time......");
    result = hci::SendAndWaitStatus(channel, state.rxEvent,
                                    hci::GapSetParam(hci::kTgapConnEstIntMin, kConnectionInterval));
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Set min interval time fail");
        Explain("minimum connection interval", WhyWait(result, commandStatus));
        return false;
    }
    view.AppendLog("    Set min interval time success");
    view.AppendLog("    Set max interval time......");
    result = hci::SendAndWaitStatus(channel, state.rxEvent,
                                    hci::GapSetParam(hci::kTgapConnEstIntMax, kConnectionInterval));
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Set max interval time Fail");
        Explain("maximum connection interval", WhyWait(result, commandStatus));
        return false;
    }
    view.AppendLog("    Set max interval time success");
    view.AppendLog("<Wireless update adapter> init success");
    return true;
}

bool UpdateStages::EstablishLink() {
    view.AppendLog("Device establishing......");
    channel.link.reset();
    channel.lost.reset();
    channel.ahead.clear();
    const auto request = hci::GapEstablishLinkRequest(state.deviceTable.deviceAddress[0]);
    hci::WaitResult result = hci::SendAndWaitStatus(channel, state.rxEvent, request);
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Device establish request fail");
        Explain("link request", WhyWait(result, channel.bounds.commandStatus.time));
        return false;
    }
    result = hci::WaitLinkEstablished(channel, state.rxEvent, state.connHandle);
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Wait device establish request fail");
        Explain("link setup", WhyWait(result, channel.bounds.linkEstablished.time));
        return false;
    }
    view.AppendLog("    Device establish request success");
    state.linked = true;
    channel.link = state.connHandle;
    return true;
}

std::uint16_t UpdateStages::FindControlHandle() {
    // The run goes on without the control characteristic; its cause explains the verify error
    // that follows.
    const auto lookup = hci::GattReadUsingCharUuid(state.connHandle, kControlUuid);
    hci::WaitResult result = hci::SendAndWaitStatus(channel, state.rxEvent, lookup);
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Get wireless device handle fail 1");
        Explain("control characteristic lookup",
                WhyWait(result, channel.bounds.commandStatus.time));
        return 0;
    }
    // Starts from 0, so that a lookup that finds nothing yields no handle at all.
    std::uint16_t handle = 0;
    result = hci::WaitReadByTypeDone(channel, state.rxEvent, handle);
    if (result != hci::WaitResult::Ok) {
        Explain("control characteristic lookup", WhyWait(result, channel.bounds.lookup.time));
        return 0;
    }
    return handle;
}

bool UpdateStages::FindDataHandle() {
    // A handle left over from an earlier run must never receive this run's firmware.
    state.dataHandle = 0;
    // A control lookup that went unanswered may still answer; that status is not this lookup's.
    hci::EventBuffer owed;
    hci::WaitOwedStatus(channel, owed, hci::kGattReadUsingCharUuid);
    const bool sent =
        hci::SendCommand(channel, hci::GattReadUsingCharUuid(state.connHandle, kDataUuid));
    // A lookup that did not go out has no status to wait for.
    if (sent && !Pause(kPauseBeforeDataLookupStatus)) return false;
    hci::WaitResult result =
        sent ? hci::WaitCommandStatus(channel, state.rxEvent, hci::kGattReadUsingCharUuid)
             : hci::WaitResult::NotSent;
    if (result != hci::WaitResult::Ok) {
        view.AppendLog("    Get wireless device handle fail 2");
        Explain("data characteristic lookup", WhyWait(result, channel.bounds.commandStatus.time));
        return false;
    }
    result = hci::WaitReadByTypeDone(channel, state.rxEvent, state.dataHandle);
    if (result != hci::WaitResult::Ok || state.dataHandle == 0) {
        view.AppendLog("    Get wireless device handle fail 3");
        Explain("data characteristic lookup",
                result != hci::WaitResult::Ok ? WhyWait(result, channel.bounds.lookup.time)
                                              : "the accessory has no data characteristic 0xFFF6");
        return false;
    }
    return true;
}

}  // namespace orla
