// The production line's memory kept in a PostgreSQL database (orla-cli --record), in front of
// the machine's own: a claim is the machine's claim with the line-wide lease (record_claims)
// inside it, renewed from the record's own thread while the update goes on; the done set and the
// record are the table orla.updates. While the database is away, or refuses the station's claims,
// the machine's side goes on alone and the rows wait in a spool, sent in order once it answers
// again, and the claims of the accessories being updated then are taken back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "line/claim_progress.h"
#include "line/database_call.h"
#include "line/line_memory.h"
#include "line/record_claims.h"
#include "line/record_connection.h"
#include "line/record_schema.h"
#include "line/record_refusal.h"
#include "line/record_spool.h"

struct pg_conn;

namespace orla::line {

struct RecordSettings {
    // As libpq takes it: a postgresql:// URL or key=value pairs.
    std::string connection;
    std::string station;
    // Of the image this process sends: a success with it is the done set.
    std::uint16_t imageCrc = 0;
    // Where the spool lives.
    std::string spoolFolder;
    // The record's versions this station knows.
    std::span<const RecordStep> steps = ReleaseSteps();
};

class DatabaseMemory final : public LineMemory {
  public:
    enum class Start {
        // The database answers and holds the record's tables.
        Ready,
        // It cannot be reached: the machine's side goes on alone until it answers.
        Away,
        // The connection string cannot be used: a usage error.
        Unusable,
        // The server refused the station (password, database, permission) or its record.
        Refused,
        // The station may not write to the record until it, or the record, is upgraded.
        Outgrown,
    };

    // `say` puts a line on stderr; it is called from every worker and from the thread that
    // reconnects.
    DatabaseMemory(MachineMemory& machine, RecordSettings settings,
                   std::function<void(const std::string&)> say);
    DatabaseMemory(const DatabaseMemory&) = delete;
    DatabaseMemory& operator=(const DatabaseMemory&) = delete;

    // Checks the connection string, connects, makes or checks the record's tables and sends
    // what an earlier run left in the spool. For Unusable, Refused and Outgrown, `why` says
    // why, in words that never repeat the connection string.
    Start Open(std::string& why);

    std::optional<PassOver> Claim(const hci::DeviceAddress& address) override;
    std::optional<std::string> Finish(const UpdateRecord& record) override;
    void WhenLost(const hci::DeviceAddress& address,
                  std::function<void(const std::string& why)> lost) override;
    std::optional<std::string> LostTo(const hci::DeviceAddress& address) override;
    void Progress(const hci::DeviceAddress& address, const std::string& adapter, int blocks,
                  int of) override;
    std::optional<std::string> Ending() override;

    // "the record added 3.1 ms median, 9.4 ms at most to each of 8 accessories"; empty when it
    // took none. The rows still in the spool are said too.
    std::string Figures();

  private:
    // An accessory this process is updating now, under its machine claim.
    struct Held {
        hci::DeviceAddress address{};
        // Held line-wide too; not when the database was away or refused at the claim, or since.
        bool leased = false;
        // When its lease was last renewed, or taking it last tried.
        std::chrono::steady_clock::time_point asked{};
        // The station that took it from this one; the update stops.
        std::optional<std::string> lostTo;
        std::function<void(const std::string&)> whenLost;
        // Its run is over and its row waits in the spool: the lease is kept until that is
        // stored, so that no other station takes the accessory meanwhile, then let go.
        bool finished = false;
        std::chrono::duration<double> claiming{};
    };
    // A lease to renew, or a claim to take again, on the record's thread.
    struct Renewal {
        std::string address;
        hci::DeviceAddress bytes{};
        bool take = false;
        std::optional<RecordClaims::Figure> figure;
    };

    // The line-wide claim, taken under the machine's; nothing when it is the caller's now, or
    // the database is away.
    std::optional<PassOver> ClaimLineWide(const hci::DeviceAddress& address);
    // Stores the rows in one statement; for Refused and Away, the reason (the server's message
    // and SQLSTATE).
    Verdict Insert(pg_conn* over, std::span<const RecordRow> rows, std::string& why);
    // Stores rows of the spool, a verdict for each: those the server refuses are found and
    // said, and the others stored.
    void InsertSpooled(pg_conn* over, std::span<const RecordRow> rows, std::span<Verdict> verdicts);
    // The database refused the row: said with its reason, once per reason.
    void SayRefused(const RecordRow& row, const std::string& why);
    // Sends the spool over `over`; the rows stored, or nothing when the database stopped
    // answering. Rows it refuses stay in the spool, and the rows behind them are sent.
    std::optional<int> SendSpool(pg_conn* over);
    // Offers the spool again over a standing session, for the rows it refused.
    void OfferKeptAgain(pg_conn* over);
    // While rows the database refused are kept, offers them again now and then.
    void OfferRefused(std::stop_token stop);
    // True the first time this run meets `what`: each refusal, unreadable line and spool
    // trouble is said once, however often the spool is offered again.
    bool FirstTime(const std::string& what);
    // Checks the record over a new session and notes its version; false when the station may
    // not write to it. A record the station outgrew mid-shift ends the station.
    bool CheckRecord(pg_conn* conn, RecordUse& use, std::string& why, bool& refused);
    // A new session, before any worker has it: the record checked, the claims of the
    // accessories being updated now taken back, the spool sent. False when it was lost again.
    bool Back(pg_conn* conn);
    // Renews the leases every kRenewEvery, with how far each update is every kProgressEvery
    // at most; takes again the claims the database refused; lets go of finished claims once
    // their rows are stored.
    void KeepClaims(std::stop_token stop);
    // What is due now: the leases to renew and the claims to take again.
    std::vector<Renewal> Due(std::vector<ClaimProgress::Figure> figures);
    // One renewal or take over a standing session; false when the session went away.
    bool Keep(pg_conn* conn, const Renewal& renewal);
    // Notes the outcome of taking a held accessory's claim (again); false when the session went
    // away.
    bool Took(pg_conn* conn, const std::string& address, RecordClaims::Take taken,
              const std::string& why);
    // Another holder has the accessory: its update here stops.
    void Lost(const std::string& address, const std::string& taker);
    // The finished claims whose rows are stored now (or kept as refused): let go.
    void LetGoFinished(pg_conn* conn);

    MachineMemory& machine;
    RecordSettings settings;
    std::function<void(const std::string&)> say;
    RecordSpool spool;
    const RecordClaims claims;
    // The server refusing to take or renew this station's claims.
    RefusalNotice claimsRefused;

    // Guards what follows; never held across a call to the database or the disk.
    std::mutex mutex;
    // The accessories this process is updating now, by address text.
    std::map<std::string, Held> held;
    // Known done line-wide, with the reason to pass them over.
    std::map<std::string, std::string> doneLineWide;
    // What the record added to each accessory taken: claim and row.
    std::vector<double> addedSeconds;
    // Rows kept in the spool during this run, not yet sent.
    int spooled = 0;
    // Rows in the spool that the database refused when they were last offered.
    int refusedKept = 0;
    // Why the station takes no new accessory and ends; empty while it may go on.
    std::string outgrown;
    // What FirstTime met.
    std::set<std::string> said;
    // Wakes OfferRefused when a row is refused.
    std::condition_variable_any refusedWake;

    // Noted by the threads that send blocks, published by `keeper`.
    ClaimProgress progress;
    std::mutex publishing;
    std::condition_variable_any publishWake;

    // Last: their threads, which call Back and OfferRefused, stop before the rest goes; the
    // keeper and the offerer stop before the connection they use.
    RecordConnection connection;
    std::jthread offerer;
    std::jthread keeper;
};

}  // namespace orla::line
