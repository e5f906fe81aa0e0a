#include "cli/session.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/interrupt.h"
#include "cli/options.h"
#include "update/device_address.h"
#include "update/target.h"

namespace orla::cli {
namespace {

// Runs start at most this often (seconds): one that ends at once, on an adapter that refuses
// its init say, would otherwise be followed by thousands more a minute, each with its log, its
// summary line and its report line. A scan alone takes longer than this.
constexpr double kShortestRunPeriod = 10.0;

// The outcome as the report and the summary line name it.
const char* OutcomeWord(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Succeeded:
            return "success";
        case RunOutcome::Failed:
            return "fail";
        case RunOutcome::NotFound:
            return "not found";
        case RunOutcome::Stopped:
            break;
    }
    return "interrupted";
}

}  // namespace

Session::Session(SerialLink& adapterLink, CliView& cliView, SessionSettings chosen)
    : link(adapterLink), view(cliView), settings(std::move(chosen)) {}

int Session::Run() {
    std::stop_source stop;
    const std::jthread watcher = WatchInterrupts([this, &stop] { OnInterrupt(stop); });
    if (settings.repeat) {
        // Until an accessory is taken, a second Ctrl-C cuts nothing short.
        SetUpdating(false);
        view.Diagnostic("orla-cli: updating one " + std::string(kTargetName) +
                        " after another as they come into range; Ctrl-C ends the session");
    }
    for (;;) {
        if (!OpenForUpdate(link, view)) break;
        const auto began = std::chrono::system_clock::now();
        const auto start = std::chrono::steady_clock::now();
        UpdateState state;
        RunOptions options = settings.run;
        options.choice.skip = updated;
        options.choice.claim = [this](const hci::DeviceAddress& address, std::string& why) {
            return Claim(address, why);
        };
        const RunOutcome outcome = UpdateWorker(
            link, [this] { link.ClosePort(); }, view, state, options, stop.get_token());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::optional<hci::DeviceAddress> accessory;
        {
            std::lock_guard lock(mutex);
            accessory = std::exchange(current, std::nullopt);
            // A finished accessory stays locked; a failed one is free for another try.
            if (outcome == RunOutcome::Succeeded && currentLock) {
                keptLocks.push_back(std::move(*currentLock));
            }
            currentLock.reset();
        }
        Record(outcome, accessory, began, seconds);
        if (!settings.repeat) {
            if (outcome == RunOutcome::Stopped) {
                view.Diagnostic("orla-cli: interrupted: the update did not finish; run it again");
                return kExitInterrupted;
            }
            return outcome == RunOutcome::Succeeded ? kExitSuccess : kExitUpdateFailed;
        }
        SetStatusWhenIdle(Status());
        SetUpdating(false);
        if (seconds < kShortestRunPeriod && !Interrupted()) WaitBeforeNextRun(seconds);
        if (Interrupted()) {
            view.Diagnostic("orla-cli: session over: " + Tally());
            return Status();
        }
    }
    // The port did not open again: the adapter is gone.
    if (settings.repeat) view.Diagnostic("orla-cli: session ended: " + Tally());
    return kExitNoAdapter;
}

void Session::WaitBeforeNextRun(double seconds) {
    char note[96];
    std::snprintf(note, sizeof note,
                  "orla-cli: the run ended after %.1f s; the next starts in %.0f s", seconds,
                  kShortestRunPeriod - seconds);
    view.Diagnostic(note);
    SleepUnlessInterrupted(std::chrono::duration<double>(kShortestRunPeriod - seconds));
}

bool Session::Claim(const hci::DeviceAddress& address, std::string& why) {
    std::lock_guard lock(mutex);
    if (settings.repeat && Interrupted()) {
        why = "the session is ending (Ctrl-C)";
        return false;
    }
    auto taken = AccessoryLock::TryTake(settings.lockFolder, address, why);
    if (!taken) return false;
    currentLock = std::move(taken);
    current = address;
    view.SetAccessory(AddressText(address));
    if (settings.repeat) SetUpdating(true);
    return true;
}

void Session::OnInterrupt(std::stop_source& stop) {
    std::lock_guard lock(mutex);
    // On a production line Ctrl-C never leaves an accessory half updated.
    if (settings.repeat && current) {
        view.Diagnostic("orla-cli: Ctrl-C: finishing the update of " + AddressText(*current) +
                        ", then ending; Ctrl-C again ends at once");
        return;
    }
    stop.request_stop();
}

void Session::Record(RunOutcome outcome, const std::optional<hci::DeviceAddress>& accessory,
                     std::chrono::system_clock::time_point began, double seconds) {
    // A run stopped before it took an accessory, and a scan that found none new, updated
    // nothing and failed nothing.
    const bool tookNone =
        outcome == RunOutcome::NotFound || (outcome == RunOutcome::Stopped && !accessory);
    const std::string address = accessory ? AddressText(*accessory) : "";
    if (settings.repeat) {
        const std::string what =
            tookNone ? "no new " + std::string(kTargetName) : OutcomeWord(outcome);
        char took[16];
        std::snprintf(took, sizeof took, "%.1f s", seconds);
        view.Diagnostic("orla-cli: " + IsoTime(began) + " " + (address.empty() ? "-" : address) +
                        " " + what + " " + took);
    }
    if (tookNone) return;
    if (outcome == RunOutcome::Succeeded) {
        ++succeeded;
        if (accessory) updated.insert(*accessory);
    } else if (outcome != RunOutcome::Stopped) {
        ++failed;
    }
    if (settings.report &&
        !settings.report->Append(began, address, settings.imageCrc, OutcomeWord(outcome), seconds,
                                 settings.adapter)) {
        view.Diagnostic("orla-cli: cannot write to the report " + settings.report->Path() + ": " +
                        std::strerror(errno));
    }
}

std::string Session::Tally() const {
    return std::to_string(succeeded) + " updated, " + std::to_string(failed) + " failed";
}

int Session::Status() const {
    return failed > 0 ? kExitUpdateFailed : kExitSuccess;
}

}  // namespace orla::cli
