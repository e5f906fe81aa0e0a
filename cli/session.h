// The update runs of one orla-cli: a single run, as one press of the dialog's Update button, or
// with --repeat one run after another until Ctrl-C, each taking an accessory that no run of this
// session updated and no other orla-cli on the machine is updating.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/accessory_lock.h"
#include "cli/cli_view.h"
#include "cli/report_file.h"
#include "link/serial_link.h"
#include "update/update_run.h"

namespace orla::cli {

struct SessionSettings {
    bool repeat = false;
    // The image, bounds and tap of every run, and the address to take if one was given.
    RunOptions run;
    // Of the whole image, as the report names it.
    std::uint16_t imageCrc = 0;
    std::string lockFolder;
    // Nothing when no report was asked for.
    ReportFile* report = nullptr;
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
    // The run's claim on an accessory: its lock, unless the session is ending.
    bool Claim(const hci::DeviceAddress& address, std::string& why);
    void OnInterrupt(std::stop_source& stop);
    // After a run that took `seconds`, waits until the next may start, or until Ctrl-C.
    void WaitBeforeNextRun(double seconds);
    // Tells of a finished run: the summary line, the report line and the session's tally.
    void Record(RunOutcome outcome, const std::optional<hci::DeviceAddress>& accessory,
                std::chrono::system_clock::time_point began, double seconds);
    // "2 updated, 0 failed"
    std::string Tally() const;
    int Status() const;

    SerialLink& link;
    CliView& view;
    SessionSettings settings;
    int succeeded = 0;
    int failed = 0;
    // Updated in this session; passed over from then on.
    std::set<hci::DeviceAddress> updated;
    // Their locks stay taken until the session ends, so that no other orla-cli on the machine
    // flashes a finished accessory left on the bench again.
    std::vector<AccessoryLock> keptLocks;

    // Shared with the thread that sees Ctrl-C.
    std::mutex mutex;
    std::optional<AccessoryLock> currentLock;
    std::optional<hci::DeviceAddress> current;
};

}  // namespace orla::cli
