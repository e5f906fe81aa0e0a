#include "update/update_run.h"

#include "update/adapter_search.h"
#include "update/pauses.h"
#include "update/target.h"

namespace orla {
namespace {

constexpr char kSpacer[] = " ";
constexpr char kBanner[] = "***********************    UPDATE SUCCESS    ***********************";

// Every stage up to and including the finish command and the pause after it; false at the
// first that fails, with `noneFound` set when that was the scan finding no accessory to take.
// Once the finish command was accepted the run has succeeded, whatever ends the pause.
bool RunStages(UpdateStages& stages, UpdateState& state, const RunOptions& options,
               bool& noneFound) {
    UpdateView& view = stages.View();
    state.linked = false;
    if (!stages.InitAdapter() || !stages.Pause(kPauseAfterInit)) return false;
    if (!stages.DiscoverDevice()) return false;
    if (state.deviceCount == 0) {
        view.AppendLog("    RV-KT9 no found, please check RV-KT9");
        noneFound = true;
        if (options.quietWhenNoneFound) return false;
        const std::string target(kTargetName);
        std::string why =
            "no device named " + target + " answered; is it switched on and within a few metres?";
        if (stages.PassedOver() > 0) why = "every " + target + " that answered was passed over";
        // The dialogs show no pass-over lines: the bench needs to know to bring it closer.
        if (stages.PassedOver() > 0 && stages.HeardTooWeak() == stages.PassedOver()) {
            why = "every " + target +
                  " that answered was heard weaker than --min-rssi; bring it closer to the adapter";
        }
        stages.Explain("scan", why);
        return false;
    }
    if (!stages.Pause(kPauseAfterDiscovery)) return false;
    if (!stages.EstablishLink() || !stages.Pause(kPauseAfterLink)) return false;
    view.AppendLog("Get wireless device handle......");
    // A missing control handle does not stop the run: the accessory may still take the data.
    state.controlHandle = stages.FindControlHandle();
    if (!stages.Pause(kPauseAfterControlLookup)) return false;
    if (!stages.FindDataHandle()) return false;
    view.AppendLog("    Get wireless device handle success");
    if (!stages.Pause(kPauseAfterDataLookup)) return false;
    view.AppendLog("Writing data to len adapter......");
    if (!stages.TransferImage() || !stages.Pause(kPauseAfterTransfer)) return false;
    // An update is finished only when the accessory was told so.
    if (!stages.WriteControl(FINISH_UPDATE)) return false;
    stages.StopWatchingLink();
    if (options.finishAccepted) options.finishAccepted();
    stages.Pause(kPauseAfterFinish);
    return true;
}

}  // namespace

bool OpenForUpdate(SerialLink& link, UpdateView& view) {
    if (!link.OpenPort(UpdateRunProfile)) {
        view.AppendLog("Open <wireless update adapter> fail");
        view.ExplainFailure({"", DescribeOpenFailure(link.DevicePath(), link.LastOpenError(),
                                                     link.LastSystemError())});
        return false;
    }
    view.AppendLog("Open <wireless update adapter> success");
    return true;
}

RunOutcome UpdateWorker(ByteStream& stream, const std::function<void()>& closePort,
                        UpdateView& target, UpdateState& state, const RunOptions& options,
                        std::stop_token stop) {
    UpdateStages stages(stream, target, state, options, stop);
    UpdateView& view = stages.View();
    bool noneFound = false;
    const bool succeeded = RunStages(stages, state, options, noneFound);
    if (stages.Stopped()) {
        closePort();
        return succeeded ? RunOutcome::Succeeded : RunOutcome::Stopped;
    }
    if (succeeded) {
        view.AppendLog(kSpacer);
        view.AppendLog(kBanner);
        view.ShowMessage("Update success, Thank you, Goodbye!");
        view.SetProgressRange(0, 100);
        view.SetProgressPos(0);
    } else if (!noneFound || !options.quietWhenNoneFound) {
        view.ShowMessage(kUpdateFailMessage);
    }
    view.AppendLog(kSpacer);
    view.AppendLog(kSpacer);
    closePort();
    view.EnableUpdateButton(true);
    if (succeeded) return RunOutcome::Succeeded;
    return noneFound ? RunOutcome::NotFound : RunOutcome::Failed;
}

RunOutcome ScanForDevices(ByteStream& stream, const std::function<void()>& closePort,
                          UpdateView& view, UpdateState& state, const RunOptions& options,
                          std::stop_token stop) {
    RunOptions listing = options;
    listing.choice.listOnly = true;
    UpdateStages stages(stream, view, state, listing, stop);
    const bool scanned =
        stages.InitAdapter() && stages.Pause(kPauseAfterInit) && stages.DiscoverDevice();
    closePort();
    if (stages.Stopped()) return RunOutcome::Stopped;
    return scanned ? RunOutcome::Succeeded : RunOutcome::Failed;
}

}  // namespace orla
