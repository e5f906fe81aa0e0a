// The update runs of one orla-cli: a single run, as one press of the dialog's Update button, or
// with --repeat one run after another until Ctrl-C, each taking an accessory that the line's
// memory lets it claim and that this session did not give up on. With --retries a run that
// failed after it took its accessory is run again for it while it comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cli/cli_view.h"
#include "cli/pass_over_notes.h"
#include "cli/scan.h"
#include "line/line_memory.h"
#include "link/serial_link.h"
#include "update/update_run.h"

namespace orla::cli {

struct SessionSettings {
    bool repeat = false;
    // Further attempts on an accessory whose update failed after it was linked.
    int retries = 0;
    // The image, bounds and tap of every run, and the address to take if one was given.
    RunOptions run;
    // Of the whole image, as the report names it.
    std::uint16_t imageCrc = 0;
    // The key id of the --firmware file's good signature; empty where none was checked.
    std::string signedBy;
    // Claims, done set and record, shared by every session of the process.
    line::LineMemory* memory = nullptr;
    // Shared by every session of the process, so that each pass-over is said once.
    PassOverNotes* passOvers = nullptr;
    // The adapter's port as the report names it.
    std::string adapter;
};

class Session {
  public:
    // The link holds the adapter's port, found and closed again.
    Session(SerialLink& link, CliView& view, SessionSettings settings);
    // Runs until the session is over; its exit status.
    int Run();
    // Updates that succeeded and failed so far.
    int Succeeded() const { return succeeded; }
    int Failed() const { return failed; }

  private:
    // How the attempts on one accessory ended.
    struct Tries {
        // Of the last attempt; nothing when the port did not open for it.
        std::optional<RunOutcome> outcome;
        int attempts = 1;
    };

    // The first attempt, on whichever accessory the scan takes, then the further ones on that
    // accessory as long as they may be made; with --retries, says on stderr why they ended
    // when the last one failed.
    Tries UpdateOne(std::stop_source& stop);
    // One whole update from opening the port; nothing when it did not open. It stops at the
    // session's stop, or when another station takes the accessory's claim.
    std::optional<RunOutcome> Attempt(const RunOptions& options, std::stop_source& stop);
    // Another station took the claim of the current accessory, `address` (`why` names the
    // station): its update stops. Called from the record's thread.
    void OnClaimLost(const hci::DeviceAddress& address, const std::string& why);
    // The station that took the current accessory's claim, if one did.
    std::optional<std::string> ClaimLostTo();
    // Looks for the accessory to come back into range for another attempt.
    Lookout CameBack(const hci::DeviceAddress& address, int attempts, std::stop_source& stop);
    // "attempt 2 of 3"
    std::string AttemptText(int attempt) const;
    // The run's claim on an accessory, held until the session records it; refused while the
    // session is ending.
    bool Claim(const hci::DeviceAddress& address, std::string& why);
    // The accessory accepted the finish command: its success is recorded now, before the pause
    // after it, so that neither a stop nor a killed process in that pause loses it.
    void KeepSuccess(int attempts);
    void OnInterrupt(std::stop_source& stop);
    // After a run that took `seconds`, waits until the next may start, or until Ctrl-C.
    void WaitBeforeNextRun(double seconds);
    // Tells of a finished run: the summary line, the report line and the session's tally.
    void Record(RunOutcome outcome, const std::optional<hci::DeviceAddress>& accessory,
                std::chrono::system_clock::time_point began, double seconds, int attempts);
    // "2 updated, 0 failed"
    std::string Tally() const;
    int Status() const;

    SerialLink& link;
    CliView& view;
    SessionSettings settings;
    int succeeded = 0;
    int failed = 0;
    // Failed in this session after all their attempts; passed over from then on.
    std::set<hci::DeviceAddress> givenUp;
    // When the tries on the current accessory began.
    std::chrono::system_clock::time_point triesBegan;
    std::chrono::steady_clock::time_point triesStarted;

    // Shared with the thread that sees Ctrl-C.
    std::mutex mutex;
    // Claimed by this session's run.
    std::optional<hci::DeviceAddress> current;
    // Looking for the current accessory to come back: Ctrl-C ends that at once.
    bool betweenAttempts = false;
    // The current accessory accepted the finish command, and its success is recorded.
    bool successKept = false;

    // Shared with the record's thread, which tells of a lost claim; apart from `mutex`, which
    // is held across the claim.
    std::mutex lostMutex;
    std::optional<std::string> lostTo;
    // The stop of the attempt under way, if one is.
    std::stop_source* attempting = nullptr;
};

}  // namespace orla::cli
