#include "cli/session.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "cli/interrupt.h"
#include "cli/options.h"
#include "line/report_file.h"
#include "update/device_address.h"
#include "update/target.h"

namespace orla::cli {
namespace {

// Runs start at most this often (seconds): one that ends at once, on an adapter that refuses
// its init say, would otherwise be followed by thousands more a minute, each with its log, its
// summary line and its report line. A scan alone takes longer than this.
constexpr double kShortestRunPeriod = 10.0;

// How long an accessory that dropped out of an update has to come back into range for another
// attempt: time to carry it back or switch it on again, not to hold the line for long.
constexpr std::chrono::seconds kComeBackTime{30};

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

// Why the tries on an accessory ended when it was not seen back in range.
std::string LookoutEnd(Lookout lookout) {
    switch (lookout) {
        case Lookout::NotSeen:
            return "not heard again within " + std::to_string(kComeBackTime.count()) + " s";
        case Lookout::AdapterFailed:
            return "the adapter failed while looking for it";
        case Lookout::Seen:
        case Lookout::Stopped:
            break;
    }
    return "interrupted";
}

}  // namespace

Session::Session(SerialLink& adapterLink, CliView& cliView, SessionSettings chosen)
    : link(adapterLink), view(cliView), settings(std::move(chosen)) {
    if (settings.passOvers) view.SayPassOversOnce(*settings.passOvers);
    view.TapProgress([this](int blocks, int of) {
        std::lock_guard lock(mutex);
        if (current) settings.memory->Progress(*current, settings.adapter, blocks, of);
    });
}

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
        triesBegan = std::chrono::system_clock::now();
        triesStarted = std::chrono::steady_clock::now();
        const Tries tries = UpdateOne(stop);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - triesStarted).count();

        std::optional<hci::DeviceAddress> accessory;
        bool kept = false;
        {
            std::lock_guard lock(mutex);
            accessory = std::exchange(current, std::nullopt);
            kept = std::exchange(successKept, false);
        }
        // The port did not open again: the adapter is gone.
        if (!tries.outcome && !accessory) break;
        // A further attempt that never reached the accessory leaves it failed all the same.
        RunOutcome outcome = tries.outcome.value_or(RunOutcome::Failed);
        if (accessory && outcome == RunOutcome::NotFound) outcome = RunOutcome::Failed;
        // Never a success for an accessory whose claim went to another station before it took
        // the finish command.
        const std::optional<std::string> lost = ClaimLostTo();
        if (accessory && lost) outcome = RunOutcome::Failed;
        if (!kept) Record(outcome, accessory, triesBegan, seconds, tries.attempts);
        // The record now takes only newer stations: said by the memory as it found out.
        if (settings.memory->Ending()) {
            if (settings.repeat) view.Diagnostic("orla-cli: session ended: " + Tally());
            return kExitCannotCreate;
        }
        if (!tries.outcome) break;
        if (!settings.repeat) {
            if (outcome == RunOutcome::Stopped) {
                view.Diagnostic("orla-cli: interrupted: the update did not finish; run it again");
                return kExitInterrupted;
            }
            return outcome == RunOutcome::Succeeded ? kExitSuccess : kExitUpdateFailed;
        }
        // One accessory that keeps failing must not hold the line.
        if (accessory && outcome == RunOutcome::Failed) {
            givenUp.insert(*accessory);
            if (!Interrupted() && !lost) {
                view.Diagnostic("orla-cli: " + AddressText(*accessory) +
                                " still fails: passed over for the rest of the session, and left "
                                "free for another station");
            }
        }
        SetStatusWhenIdle(Status());
        SetUpdating(false);
        if (seconds < kShortestRunPeriod && !Interrupted()) WaitBeforeNextRun(seconds);
        if (Interrupted()) {
            view.Diagnostic("orla-cli: session over: " + Tally());
            return Status();
        }
    }
    if (settings.repeat) view.Diagnostic("orla-cli: session ended: " + Tally());
    return kExitNoAdapter;
}

Session::Tries Session::UpdateOne(std::stop_source& stop) {
    RunOptions options = settings.run;
    options.choice.claim = [this](const hci::DeviceAddress& address, std::string& why) {
        return Claim(address, why);
    };
    Tries tries;
    {
        const std::lock_guard lock(lostMutex);
        lostTo.reset();
    }
    options.finishAccepted = [this, &tries] { KeepSuccess(tries.attempts); };
    // A line waits for the next accessory with one scan after another.
    options.quietWhenNoneFound = settings.repeat;
    if (settings.retries > 0) view.SetAttempt(AttemptText(tries.attempts));
    tries.outcome = Attempt(options, stop);
    std::optional<hci::DeviceAddress> accessory;
    {
        std::lock_guard lock(mutex);
        accessory = current;
    }
    // Every failure after the accessory was taken is worth another try; anything earlier is
    // the adapter's failure, or an empty scan. Why the tries ended, once the last failed:
    std::string ended;
    while (accessory && ended.empty()) {
        if (!tries.outcome) {
            ended = "the adapter's port did not open again";
        } else if (const auto lost = ClaimLostTo()) {
            ended = *lost + " took its claim";
        } else if (*tries.outcome == RunOutcome::Stopped) {
            ended = "interrupted";
        } else if (*tries.outcome == RunOutcome::Succeeded) {
            break;
        } else if (tries.attempts > settings.retries) {
            ended = std::to_string(tries.attempts) +
                    (tries.attempts == 1 ? " attempt made" : " attempts made");
        } else if (const Lookout lookout = CameBack(*accessory, tries.attempts, stop);
                   lookout != Lookout::Seen) {
            ended = LookoutEnd(lookout);
            // Without --repeat, Ctrl-C between attempts ends as it does during one.
            if (Interrupted() && !settings.repeat) tries.outcome = RunOutcome::Stopped;
        } else {
            ++tries.attempts;
            view.SetAttempt(AttemptText(tries.attempts));
            view.Diagnostic("orla-cli: " + AttemptText(tries.attempts) + ": " +
                            AddressText(*accessory) + " is in range again");
            options.choice.only = accessory;
            // Not found again, it failed again.
            options.quietWhenNoneFound = false;
            tries.outcome = Attempt(options, stop);
        }
    }
    if (!ended.empty() && settings.retries > 0) {
        view.Diagnostic("orla-cli: no further attempt for " + AddressText(*accessory) + ": " +
                        ended);
    }
    view.SetAttempt("");
    return tries;
}

std::optional<RunOutcome> Session::Attempt(const RunOptions& options, std::stop_source& stop) {
    if (!OpenForUpdate(link, view)) return std::nullopt;
    UpdateState state;
    std::stop_source own;
    const std::stop_callback follow(stop.get_token(), [&own] { own.request_stop(); });
    {
        const std::lock_guard lock(lostMutex);
        attempting = &own;
        // Lost while looking for the accessory to come back.
        if (lostTo) own.request_stop();
    }
    const RunOutcome outcome = UpdateWorker(
        link, [this] { link.ClosePort(); }, view, state, options, own.get_token());
    const std::lock_guard lock(lostMutex);
    attempting = nullptr;
    return outcome;
}

void Session::OnClaimLost(const hci::DeviceAddress& address, const std::string& why) {
    {
        const std::lock_guard lock(lostMutex);
        if (lostTo) return;
        lostTo = why;
        // Not a block more to an accessory that another station is updating now.
        if (attempting != nullptr) attempting->request_stop();
    }
    view.Diagnostic("orla-cli: " + why + " took the claim of " + AddressText(address) +
                    " while this station was not renewing it (it stood still, or was cut off "
                    "from the record's database): its update here stops and ends as failed");
}

std::optional<std::string> Session::ClaimLostTo() {
    const std::lock_guard lock(lostMutex);
    return lostTo;
}

Lookout Session::CameBack(const hci::DeviceAddress& address, int attempts, std::stop_source& stop) {
    {
        std::lock_guard lock(mutex);
        // A Ctrl-C that came as the attempt ended, or during it on a production line, ends the
        // tries here.
        if (Interrupted()) return Lookout::Stopped;
        betweenAttempts = true;
    }
    view.Diagnostic("orla-cli: " + AttemptText(attempts) + " failed; looking for " +
                    AddressText(address) + " for up to " + std::to_string(kComeBackTime.count()) +
                    " s to try again");
    const Lookout lookout =
        LookFor(link, view, settings.run, address, kComeBackTime, stop.get_token());
    std::lock_guard lock(mutex);
    betweenAttempts = false;
    return lookout;
}

std::string Session::AttemptText(int attempt) const {
    return "attempt " + std::to_string(attempt) + " of " + std::to_string(settings.retries + 1);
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
    // Tried again, the accessory is still claimed from its first attempt.
    if (current == address) return true;
    if (givenUp.contains(address)) {
        why = "it failed earlier in this session";
        return false;
    }
    if (settings.repeat && Interrupted()) {
        why = "the session is ending (Ctrl-C)";
        return false;
    }
    if (const auto passOver = settings.memory->Claim(address)) {
        why = passOver->why;
        return false;
    }
    current = address;
    settings.memory->WhenLost(
        address, [this, address](const std::string& taker) { OnClaimLost(address, taker); });
    view.SetAccessory(AddressText(address));
    if (settings.repeat) SetUpdating(true);
    return true;
}

void Session::KeepSuccess(int attempts) {
    std::optional<hci::DeviceAddress> accessory;
    {
        std::lock_guard lock(mutex);
        accessory = current;
    }
    // The line is asked, not trusted: this process may have stood still past its lease.
    if (accessory) {
        if (const auto lost = settings.memory->LostTo(*accessory)) {
            OnClaimLost(*accessory, *lost);
            return;
        }
    }
    {
        std::lock_guard lock(mutex);
        successKept = true;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - triesStarted).count();
    Record(RunOutcome::Succeeded, accessory, triesBegan, seconds, attempts);
    // Nothing is left to cut short: a second Ctrl-C in the pause ends with the status earned.
    SetStatusWhenIdle(Status());
    SetUpdating(false);
}

void Session::OnInterrupt(std::stop_source& stop) {
    std::lock_guard lock(mutex);
    // The accessory writes its new firmware to its flash in the pause after the finish command:
    // the run lets it, and ends as the success it is.
    if (successKept) {
        view.Diagnostic(
            "orla-cli: Ctrl-C: the accessory has taken its new firmware; ending "
            "once it has written it, in a few seconds; Ctrl-C again ends at once");
        return;
    }
    // On a production line Ctrl-C never leaves an accessory half updated.
    if (settings.repeat && current && !betweenAttempts) {
        view.Diagnostic("orla-cli: Ctrl-C: finishing the update of " + AddressText(*current) +
                        ", then ending; Ctrl-C again ends at once");
        return;
    }
    // Between attempts the tries end at once, and say so as they end.
    stop.request_stop();
}

void Session::Record(RunOutcome outcome, const std::optional<hci::DeviceAddress>& accessory,
                     std::chrono::system_clock::time_point began, double seconds, int attempts) {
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
        const std::string tries = attempts > 1 ? ", " + std::to_string(attempts) + " attempts" : "";
        view.Diagnostic("orla-cli: " + line::IsoTime(began) + " " +
                        (address.empty() ? "-" : address) + " " + what + " " + took + tries);
    }
    if (tookNone) return;
    if (outcome == RunOutcome::Succeeded) {
        ++succeeded;
    } else if (outcome != RunOutcome::Stopped) {
        ++failed;
    }
    const line::UpdateRecord record{began,   address,  settings.imageCrc, OutcomeWord(outcome),
                                    seconds, attempts, settings.adapter,  settings.signedBy};
    if (const auto trouble = settings.memory->Finish(record)) {
        view.Diagnostic("orla-cli: " + *trouble);
    }
}

std::string Session::Tally() const {
    return std::to_string(succeeded) + " updated, " + std::to_string(failed) + " failed";
}

int Session::Status() const {
    return failed > 0 ? kExitUpdateFailed : kExitSuccess;
}

}  // namespace orla::cli
