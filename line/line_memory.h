// The production line's memory, shared by every worker of one orla-cli: who is updating an
// accessory now (its claim), which accessories have this image already (the done set), and the
// record of every accessory taken. Two sides stand behind it: the machine's own (lock files, the
// successes of the sessions running on the machine and of the --report file, the CSV report) and
// the line's (a PostgreSQL database, whose claims are leases that end when their station stops
// renewing them).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "hci/commands.h"

namespace orla::line {

// What the record keeps of one accessory's tries, or of a run that failed before it took one.
struct UpdateRecord {
    // When the accessory was taken (the first attempt began).
    std::chrono::system_clock::time_point began;
    // As --scan shows it; empty for a run that took no accessory.
    std::string address;
    // Of the whole image.
    std::uint16_t imageCrc = 0;
    // The report's word: "success", "fail", "interrupted".
    std::string outcome;
    double seconds = 0;
    int attempts = 1;
    // The port the run used.
    std::string adapter;
    // The key id of the image's good signature; empty when it was not checked against a key.
    std::string signedBy;
};

// Why an accessory may not be taken. A session says each pass-over once per accessory and kind.
struct PassOver {
    enum class Kind {
        // This image is on it already: done in this process, in another session on the
        // machine, in the report, or by any station of the line.
        AlreadyUpdated,
        // Another orla-cli, or another station, holds its claim now.
        HeldElsewhere,
        // The claim could not be made at all (a lock file that cannot be opened, say).
        CannotClaim,
    };
    Kind kind;
    // For the person: "already updated at 2026-12-16T19:03:54Z",
    // "another orla-cli on this machine is updating it", "station line1-pc3 is updating it".
    std::string why;
};

class LineMemory {
  public:
    virtual ~LineMemory() = default;

    // Claims the accessory for the caller until Finish; nothing when it is the caller's now,
    // otherwise why it may not be taken. Safe to call from every worker at once.
    virtual std::optional<PassOver> Claim(const hci::DeviceAddress& address) = 0;

    // Keeps the record of an accessory's tries, or of a run that took none (its address empty),
    // and lets go of the accessory's claim; a success counts the accessory done from then on.
    // Nothing when the record is kept; otherwise what went wrong, for stderr. The claim is let
    // go and a success counted done even then.
    virtual std::optional<std::string> Finish(const UpdateRecord& record) = 0;

    // `lost` is told, from the record's thread, when another holder took the claim of `address`
    // from the caller (`why` names its station), at once when that happened already; it must
    // only note it and stop the update. The machine's side never loses a claim.
    virtual void WhenLost(const hci::DeviceAddress& /*address*/,
                          std::function<void(const std::string& why)> /*lost*/) {}

    // Why the caller holds the claim of `address` no more (another holder took it), asked of
    // the line where it answers; nothing while it is the caller's, or when no one can tell.
    virtual std::optional<std::string> LostTo(const hci::DeviceAddress& /*address*/) {
        return std::nullopt;
    }

    // How far the update of a claimed accessory is, for those who watch the line: `blocks` of
    // `of` sent through `adapter`. Called from the thread that sends the blocks, at each one, so
    // it only notes the figure. The machine's side shows no one, and keeps none.
    virtual void Progress(const hci::DeviceAddress& /*address*/, const std::string& /*adapter*/,
                          int /*blocks*/, int /*of*/) {}

    // Why the station takes no new accessory and must end once the updates under way are done
    // (its record now takes only newer stations); nothing while it may go on.
    virtual std::optional<std::string> Ending() { return std::nullopt; }
};

// The machine's side, as the line's stands in front of it: its claim is taken first and let go
// last, so it may also be let go of without a record when the line's side passes the accessory
// over after all.
class MachineMemory : public LineMemory {
  public:
    virtual void LetGo(const hci::DeviceAddress& address) = 0;
};

}  // namespace orla::line
