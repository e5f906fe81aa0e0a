/*
 * Claims accessories for one station in a database shared by the line and stores a row for each
 * finished update, going on with the machine's own claims and a spool file while the database is
 * away or refuses. Open makes the first session and starts two threads: one renews leases and
 * writes progress, the other offers refused rows again. Workers call Claim, Progress and Finish
 * for an accessory, in that order. After Open, statements run on a turn given by connection.With
 * or in Back, when a session returns. The claims in held and the counters are shared under mutex,
 * which is released before the database is asked.
 */
#include "line/database_memory.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "line/database_call.h"
#include "line/record_claims.h"
#include "line/record_connection.h"
#include "line/record_schema.h"
#include "line/record_tls.h"
#include "line/utf8_text.h"
#include "update/device_address.h"

namespace orla::line {
namespace {

using namespace std::chrono_literals;

// How often rows the database refused are offered to it again.
constexpr auto kRetryEvery = 3s;

// How often a claim's progress is written: often enough for a page that follows the line, and
// a line of stations adds little to the database's load.
constexpr std::chrono::seconds kProgressEvery{2};
// Rows as one statement, each row's values $1..$10 on from its place; a row sent twice (a spool
// sent again after a station died as it sent it) is stored once.
constexpr char kInsertHead[] =
    "INSERT INTO orla.updates "
    "(id, time, station, adapter, address, image_crc16_arc, outcome, seconds, attempts, "
    "signed_by) VALUES ";
// Has to equal both the columns named in kInsertHead and the values Insert pushes for a row, since
// the placeholders are numbered from it.
constexpr std::size_t kInsertValues = 10;

// Needs at least one row, or VALUES is left without a list. PostgreSQL takes at most 65535
// parameters in a statement, so at ten a row no more than 6553 rows fit.
std::string InsertStatement(std::size_t rows) {
    std::string sql = kInsertHead;
    for (std::size_t row = 0; row < rows; ++row) {
        // Row 0 gets $1 to $10; row 1 has first = 10 and gets $11 to $20.
        const auto first = row * kInsertValues;
        sql += row == 0 ? "(" : ", (";
        for (std::size_t value = 1; value < kInsertValues; ++value)
            sql += "$" + std::to_string(first + value) + ", ";
        // The last value, signed_by, is stored as NULL when it is empty.
        sql += "nullif($" + std::to_string(first + kInsertValues) + ", ''))";
    }
    return sql + " ON CONFLICT (id) DO NOTHING";
}

// A version 4 UUID, as the database's uuid type reads it.
std::string NewRowId() {
    // One device serves all threads, and the lock is there because the standard does not promise
    // that a random_device may be called from several at once.
    static std::mutex mutex;
    static std::random_device device;
    const std::lock_guard lock(mutex);
    std::uint8_t bytes[16];
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(device());
    // The upper half of this byte is the version, so 0xAB becomes 0x4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits are the variant and have to be 10, so 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// "2026-12-16T19:03:54Z", or to the microsecond "2026-12-16T19:03:54.250000Z": in UTC, as the
// report writes its times.
std::string UtcText(std::chrono::system_clock::time_point time, bool micros) {
    using namespace std::chrono;
    // floor rounds towards the earlier day, so a time before 1970 also gets its own date and a
    // time of day that is not negative.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<microseconds>(time - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    std::string utc = text;
    if (micros) {
        // Padded to six digits, so 250 microseconds give ".000250" and not ".250".
        std::snprintf(text, sizeof text, ".%06lld",
                      static_cast<long long>(clock.subseconds().count()));
        utc += text;
    }
    return utc + "Z";
}

}  // namespace

// Members are initialised in the order of their declaration, whatever the order here: settings has
// to be declared before spool and claims, and settings, spool and say before connection. They read
// settings because chosen has been moved from by then.
DatabaseMemory::DatabaseMemory(MachineMemory& machineSide, RecordSettings chosen,
                               std::function<void(const std::string&)> sayLine)
    : machine(machineSide),
      settings(std::move(chosen)),
      say(std::move(sayLine)),
      spool(settings.spoolFolder, settings.station),
      // The run's own holder: a station started again never takes this run's leases for its own.
      claims(settings.station, NewRowId(), settings.imageCrc),
      claimsRefused("this station's claims",
                    "updating on with this machine's locks alone (another station may take an "
                    "accessory this one is updating) until it takes them again",
                    say),
      connection(settings.connection, "orla-cli " + settings.station, spool.Path(), say) {}

// Unusable, Refused and Outgrown return before a thread is started or the connection is handed
// over. A database that is merely away is no failure: the threads start all the same, and Back
// catches up when a session comes.
DatabaseMemory::Start DatabaseMemory::Open(std::string& why) {
    if (!UsableConnection(settings.connection, why)) return Start::Unusable;

    std::string reason;
    bool refused = false;
    pg_conn* opened = Connect(settings.connection, "orla-cli " + settings.station, reason, refused);
    if (opened == nullptr && refused) {
        why = reason;
        return Start::Refused;
    }
    RecordUse use = RecordUse::Ready;
    // A check that fails without a refusal or an outgrown record leaves opened null and goes on as
    // away, with its reason passed to connection.Start.
    if (opened != nullptr && !CheckRecord(opened, use, reason, refused)) {
        PQfinish(opened);
        opened = nullptr;
        if (use == RecordUse::Outgrown || refused) {
            why = reason;
            return use == RecordUse::Outgrown ? Start::Outgrown : Start::Refused;
        }
    }
    if (opened != nullptr) {
        if (const std::string notice = PlainTextNotice(opened, kStationExposed); !notice.empty())
            say("orla-cli: " + notice);
        // Nothing returned means that the session broke during the sending, which is different
        // from 0 rows sent: the session is then closed and the start counts as Away.
        if (const auto sent = SendSpool(opened); !sent) {
            PQfinish(opened);
            opened = nullptr;
            reason = "it stopped answering as the spool was sent";
        } else if (*sent > 0) {
            say("orla-cli: " + std::to_string(*sent) + " rows from the spool " + spool.Path() +
                " sent to the record");
        }
    }
    const Start start = opened != nullptr ? Start::Ready : Start::Away;
    if (opened != nullptr) {
        std::string swept;
        if (claims.SweepEarlierRuns(opened, swept) == Verdict::Refused)
            claimsRefused.Refused(swept);
    }
    keeper = std::jthread([this](std::stop_token stop) { KeepClaims(stop); });
    connection.Start(
        opened, reason, [this](pg_conn* conn) { return Back(conn); },
        [this] {
            // Not renewed while the session is gone: taken again when it is back.
            const std::lock_guard lock(mutex);
            // The entries themselves stay in held; the cleared flag is what makes Back and Due
            // pick them for taking again.
            for (auto& [address, claim] : held)
                claim.leased = false;
        });
    offerer = std::jthread([this](std::stop_token stop) { OfferRefused(stop); });
    return start;
}

// True only when the station may use the record. An older record passes, with one notice for the
// run; an outgrown one also leaves its reason in outgrown, where Ending and Claim find it.
bool DatabaseMemory::CheckRecord(pg_conn* conn, RecordUse& use, std::string& why, bool& refused) {
    RecordState found;
    use = PrepareRecord(conn, settings.steps, found, why, refused);
    if (use == RecordUse::Outgrown) {
        const std::lock_guard lock(mutex);
        outgrown = why;
    }
    if (use != RecordUse::Ready) return false;
    // The number of steps is the version this program knows: with 5 steps, a record of version 3
    // is older and brings the notice.
    const int knows = static_cast<int>(settings.steps.size());
    if (found.version < knows && FirstTime("older record")) {
        say("orla-cli: the record in this database is of version " + std::to_string(found.version) +
            ", older than this orla-cli's " + std::to_string(knows) +
            ": the station writes what it holds; its owner should run "
            "orla-cli --record URL --upgrade-record");
    }
    return true;
}

// Nothing here empties outgrown again, so once a reason is given it stands for the rest of the run
// and Claim passes over every new accessory.
std::optional<std::string> DatabaseMemory::Ending() {
    const std::lock_guard lock(mutex);
    if (outgrown.empty()) return std::nullopt;
    return outgrown;
}

// True for the first call with a given text and false for its repeats. It takes mutex itself, so
// it is called without it. The prefixes of the keys ("refused: ", "spool: ") keep different kinds
// of message apart.
bool DatabaseMemory::FirstTime(const std::string& what) {
    const std::lock_guard lock(mutex);
    return said.insert(what).second;
}

void DatabaseMemory::SayRefused(const RecordRow& row, const std::string& why) {
    // Keyed by the reason and not by the row, so a hundred rows refused for one reason give one
    // message.
    if (!FirstTime("refused: " + why)) return;
    const std::string& address = row.record.address;
    say("orla-cli: the record's database refused the row of " +
        (address.empty() ? std::string("a run") : address) + ": " + why + "; it is kept in " +
        spool.Path() + " and offered again until it is stored (rows refused for the same " +
        "reason are kept too, not said again)");
}

// Runs on a turn with a live session. When the sending breaks off, the session is given up and the
// rows stay in the spool for Back to send.
void DatabaseMemory::OfferKeptAgain(pg_conn* over) {
    int refusedBefore = 0;
    {
        const std::lock_guard lock(mutex);
        // Read before the sending, because SendSpool overwrites refusedKept. With 3 refused before
        // and 1 after, the message says that 1 is still kept; with 0 before, it says nothing of
        // refused rows.
        refusedBefore = refusedKept;
    }
    const auto sent = SendSpool(over);
    if (!sent) {
        connection.GoAway("it stopped answering as the spool was sent");
    } else if (*sent > 0) {
        std::string left;
        if (refusedBefore > 0) {
            const std::lock_guard lock(mutex);
            left = refusedKept == 0
                       ? "; no refused row is left"
                       : "; " + std::to_string(refusedKept) + " refused rows are still kept there";
        }
        say("orla-cli: " + std::to_string(*sent) + " rows from the spool " + spool.Path() +
            " stored in the record" + left);
    }
}

// Sleeps for as long as no refused row is kept, then offers the spool once in each kRetryEvery
// until none is left or the thread is told to stop.
void DatabaseMemory::OfferRefused(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        // Comes back false only when a stop was asked for while no refused row was kept.
        if (!refusedWake.wait(lock, stop, [this] { return refusedKept > 0; })) break;
        // The predicate is never true, so this is a plain pause that a stop request can cut short;
        // a notify for another refused row does not.
        refusedWake.wait_for(lock, stop, kRetryEvery, [] { return false; });
        if (stop.stop_requested()) break;
        // SendSpool locks mutex itself, and waiting for a turn with it held would block a worker
        // that needs it to finish its own turn.
        lock.unlock();
        // While the database is away there is no session: Back sends the spool when it returns.
        connection.With([this](pg_conn* conn) {
            if (conn != nullptr) OfferKeptAgain(conn);
        });
        lock.lock();
    }
}

// Gives the number of rows stored, or nothing when the database went away during the sending. It
// runs on a live session and is called without mutex held.
std::optional<int> DatabaseMemory::SendSpool(pg_conn* over) {
    std::string error;
    const auto sent = spool.Send(
        [&](const std::vector<RecordRow>& rows) {
            std::vector<Verdict> verdicts(rows.size(), Verdict::Away);
            InsertSpooled(over, rows, verdicts);
            return verdicts;
        },
        error);
    if (!sent) {
        if (FirstTime("spool: " + error)) say("orla-cli: cannot send the spool: " + error);
        // A spool that cannot be sent for a reason of its own says nothing against the database,
        // so the result is 0 rows and the caller keeps the session.
        return 0;
    }
    for (const auto& [number, line] : sent->unreadable) {
        // Keyed by the line's text, so a damaged line is told once, even if its number changes as
        // rows around it leave the file.
        if (!FirstTime("unreadable: " + line)) continue;
        say("orla-cli: line " + std::to_string(number) + " of " + spool.Path() +
            " holds no row (torn by a full disk or a power cut, or damaged): it is kept there "
            "as it is, never sent");
    }
    const std::lock_guard lock(mutex);
    // Set before the check for away, so the count is up to date after a broken sending too; the
    // offerer's wait depends on it.
    refusedKept = sent->refused;
    if (sent->away) return std::nullopt;
    spooled = 0;
    return sent->stored;
}

// Stores the rows with one statement, so they go in together or not at all, and a single bad row
// refuses them all. A row whose id is already there is skipped and still counts as Done. `why` is
// written only when the verdict is another one.
Verdict DatabaseMemory::Insert(pg_conn* over, std::span<const RecordRow> rows, std::string& why) {
    std::vector<std::string> values;
    values.reserve(rows.size() * kInsertValues);
    for (const RecordRow& row : rows) {
        const auto& record = row.record;
        char seconds[32];
        // One decimal is kept: 12.34 is sent as "12.3".
        std::snprintf(seconds, sizeof seconds, "%.1f", record.seconds);
        // The order is that of the columns in kInsertHead; a value moved here would land in
        // another column.
        for (std::string value :
             {row.id, UtcText(record.began, true), Utf8Text(row.station), Utf8Text(record.adapter),
              record.address, std::to_string(record.imageCrc), record.outcome, std::string(seconds),
              std::to_string(record.attempts), record.signedBy}) {
            values.push_back(std::move(value));
        }
    }
    const Reply reply = Run(over, InsertStatement(rows.size()).c_str(), values);
    const Verdict verdict = Judged(reply);
    if (verdict != Verdict::Done)
        why = reply.sqlstate.empty() ? reply.error
                                     : reply.error + " (SQLSTATE " + reply.sqlstate + ")";
    return verdict;
}

// Gives every row a verdict of its own. With 8 rows of which the sixth is bad, rows 1 to 4 are
// stored at once, 5 to 8 are refused and split, 7 and 8 are stored together, 5 alone, and the
// sixth is refused alone and told.
void DatabaseMemory::InsertSpooled(pg_conn* over, std::span<const RecordRow> rows,
                                   std::span<Verdict> verdicts) {
    std::string why;
    const Verdict verdict = Insert(over, rows, why);
    // A statement the server refused holds a row it refuses: the halves are sent apart until
    // that row is found, and the rows around it are stored.
    if (verdict != Verdict::Refused || rows.size() == 1) {
        std::ranges::fill(verdicts, verdict);
        if (verdict == Verdict::Refused) SayRefused(rows.front(), why);
        return;
    }
    // There are at least 2 rows here, so both halves hold one or more: 5 rows are split into 2 and
    // 3.
    const std::size_t half = rows.size() / 2;
    InsertSpooled(over, rows.first(half), verdicts.first(half));
    // Once a part is Away all rows after it are marked Away too, so the last verdict of the first
    // half tells whether the session was lost anywhere in it. The second half is then not tried.
    if (verdicts[half - 1] == Verdict::Away) {
        std::ranges::fill(verdicts.subspan(half), Verdict::Away);
        return;
    }
    InsertSpooled(over, rows.subspan(half), verdicts.subspan(half));
}

// Brings the database up to date with what happened while it was away: checks the record, sweeps
// the claims of earlier runs, takes this run's leases again, sends the spool and lets finished
// claims go. The spool goes before the letting go, so that the next holder of an accessory can see
// its row.
bool DatabaseMemory::Back(pg_conn* conn) {
    RecordUse use = RecordUse::Ready;
    std::string misfit;
    bool refused = false;
    if (!CheckRecord(conn, use, misfit, refused)) {
        // At start the station ends before it takes anything; mid-shift it says so here.
        if (use == RecordUse::Outgrown && FirstTime("outgrown")) {
            say("orla-cli: " + misfit +
                "; this station finishes the updates under way, takes no new accessory, and "
                "ends");
        }
        // A role that lost what a station needs is a refusal, said as the claims' are.
        if (use == RecordUse::Failed && refused) claimsRefused.Refused(misfit);
        return false;
    }
    std::string why;
    const Verdict swept = claims.SweepEarlierRuns(conn, why);
    if (swept == Verdict::Away) {
        connection.GoAway(why);
        return false;
    }
    if (swept == Verdict::Refused) claimsRefused.Refused(why);
    std::vector<hci::DeviceAddress> taking;
    {
        const std::lock_guard lock(mutex);
        for (const auto& [address, claim] : held) {
            // A lost claim belongs to another station, and a finished one only waits to be let go.
            // The addresses are copied because Took locks mutex and may change held.
            if (!claim.leased && !claim.lostTo && !claim.finished) taking.push_back(claim.address);
        }
    }
    for (const auto& address : taking) {
        const auto taken = claims.TryTake(conn, address, why);
        if (!Took(conn, AddressText(address), taken, why)) return false;
    }
    const auto sent = SendSpool(conn);
    if (!sent) return false;
    LetGoFinished(conn);
    say("orla-cli: the record's database answers again; " + std::to_string(*sent) +
        " rows from the spool sent");
    return true;
}

// Brings held into line with the answer of TryTake, for Back and for Keep. It returns false only
// when the session was given up, and the caller then has to stop using conn; a refusal or a loss
// returns true, so the other claims are still handled.
bool DatabaseMemory::Took(pg_conn* conn, const std::string& address, RecordClaims::Take taken,
                          const std::string& why) {
    switch (taken) {
        case RecordClaims::Take::Away:
            connection.GoAway(why);
            return false;
        case RecordClaims::Take::Refused:
            claimsRefused.Refused(why);
            return true;
        case RecordClaims::Take::HeldElsewhere:
            claimsRefused.Taken();
            // Keeps what stands before the phrase: "bench 2 is updating it" gives "bench 2".
            // Without the phrase find returns npos and the whole text is kept.
            Lost(address, why.substr(0, why.find(" is updating it")));
            return true;
        case RecordClaims::Take::Done:
        case RecordClaims::Take::Taken:
            // Done meanwhile by another station: its update here goes on all the same, since
            // stopping it halfway would leave the accessory without firmware; the lease keeps
            // the others off it until then.
            claimsRefused.Taken();
            break;
    }
    {
        const std::lock_guard lock(mutex);
        const auto mine = held.find(address);
        if (mine != held.end()) {
            mine->second.leased = true;
            mine->second.asked = std::chrono::steady_clock::now();
            return true;
        }
    }
    // Its Finish came meanwhile.
    std::string letGo;
    // The lease just taken has no entry in held, so the keeper would neither renew it nor let it
    // go; it is given back at once.
    if (claims.LetGo(conn, address, letGo) != Verdict::Away) return true;
    connection.GoAway(letGo);
    return false;
}

// Marks the claim as lost and tells its worker. Only the first loss counts: a second call finds
// lostTo set and returns.
void DatabaseMemory::Lost(const std::string& address, const std::string& taker) {
    std::function<void(const std::string&)> tell;
    {
        const std::lock_guard lock(mutex);
        const auto mine = held.find(address);
        if (mine == held.end() || mine->second.lostTo) return;
        mine->second.lostTo = taker;
        mine->second.leased = false;
        // Copied here and called once the lock is gone, so that the callback may call back into
        // this object.
        tell = mine->second.whenLost;
    }
    if (tell) tell(taker);
}

// A loss can come before the worker has registered. The callback is stored and lostTo is read
// under one lock, so either Lost finds the callback or this method finds the loss and reports it
// at once.
void DatabaseMemory::WhenLost(const hci::DeviceAddress& address,
                              std::function<void(const std::string& why)> lost) {
    std::optional<std::string> already;
    {
        const std::lock_guard lock(mutex);
        const auto mine = held.find(AddressText(address));
        if (mine == held.end()) return;
        mine->second.whenLost = lost;
        already = mine->second.lostTo;
    }
    if (already) lost(*already);
}

// Names the station that took the accessory over, or nothing when no loss is known. For a claim
// with a lease the server is asked through a renewal, and Keep records what it learns in held.
std::optional<std::string> DatabaseMemory::LostTo(const hci::DeviceAddress& address) {
    const std::string text = AddressText(address);
    {
        const std::lock_guard lock(mutex);
        const auto mine = held.find(text);
        if (mine == held.end()) return std::nullopt;
        if (mine->second.lostTo) return mine->second.lostTo;
        // Not held line-wide (away, or refused): only this machine's claim can tell.
        if (!mine->second.leased) return std::nullopt;
    }
    // The lease may have ended while this process stood still (a frozen PC): the server says.
    connection.With([&](pg_conn* conn) {
        if (conn != nullptr) Keep(conn, Renewal{text, address, false, std::nullopt});
    });
    const std::lock_guard lock(mutex);
    // Looked up anew, since the lock was released meanwhile: Keep may have set lostTo, or the
    // entry may be gone.
    const auto mine = held.find(text);
    return mine != held.end() ? mine->second.lostTo : std::nullopt;
}

void DatabaseMemory::Progress(const hci::DeviceAddress& address, const std::string& adapter,
                              int blocks, int of) {
    // Only noted here; the keeper writes it on its next round, so a worker in the middle of an
    // update does not wait for the database.
    progress.Note(AddressText(address), Utf8Text(adapter), blocks, of);
}

// Picks the claims the keeper has to see to, as copies, so that the statements can run without the
// lock. A new figure is due at once and renews the lease as it is written; otherwise a claim is
// due when kRenewEvery has passed since it was last asked for.
std::vector<DatabaseMemory::Renewal> DatabaseMemory::Due(
    std::vector<ClaimProgress::Figure> figures) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Renewal> due;
    const std::lock_guard lock(mutex);
    for (const auto& [address, claim] : held) {
        if (claim.lostTo) continue;
        const auto figure = std::ranges::find(figures, address, &ClaimProgress::Figure::address);
        // The third value is `take`: a claim without a lease has to be taken again, since there is
        // nothing to renew.
        Renewal renewal{address, claim.address, !claim.leased, std::nullopt};
        // Only a claim held line-wide has a row of this holder's to write its figure to.
        if (claim.leased && figure != figures.end())
            renewal.figure = RecordClaims::Figure{figure->adapter, figure->blocks, figure->of};
        const bool renewDue = now - claim.asked >= kRenewEvery;
        // A finished claim that has no lease is not taken again, as its update is over; one that
        // still has its lease goes on being renewed until its row is sent.
        if (renewal.figure || (renewDue && !(renewal.take && claim.finished)))
            due.push_back(renewal);
    }
    return due;
}

// Renews one claim, or takes it again. False means that the session was given up and conn is not
// to be used further.
bool DatabaseMemory::Keep(pg_conn* conn, const Renewal& renewal) {
    {
        const std::lock_guard lock(mutex);
        const auto mine = held.find(renewal.address);
        if (mine == held.end()) return true;
        // Set before the question, so that a refused claim also waits kRenewEvery before it is
        // tried again and not just until the next round.
        mine->second.asked = std::chrono::steady_clock::now();
    }
    std::string why;
    if (renewal.take)
        return Took(conn, renewal.address, claims.TryTake(conn, renewal.bytes, why), why);
    switch (claims.Renew(conn, renewal.address, renewal.figure, why)) {
        case Verdict::Away:
            connection.GoAway(why);
            return false;
        case Verdict::Refused: {
            claimsRefused.Refused(why);
            // Until it is taken again, as when the database is away.
            const std::lock_guard lock(mutex);
            if (const auto mine = held.find(renewal.address); mine != held.end())
                mine->second.leased = false;
            return true;
        }
        case Verdict::Done:
            break;
    }
    // Done with a text in `why` means that the statement ran but the lease has gone to the station
    // named there.
    if (!why.empty()) {
        Lost(renewal.address, why);
    } else {
        claimsRefused.Taken();
    }
    return true;
}

// Callers send the spool first, so that the rows these claims waited for have been offered before
// the accessories are free for other stations.
void DatabaseMemory::LetGoFinished(pg_conn* conn) {
    std::vector<std::string> finished;
    {
        const std::lock_guard lock(mutex);
        for (const auto& [address, claim] : held) {
            if (claim.finished) finished.push_back(address);
        }
    }
    for (const auto& address : finished) {
        std::string why;
        const Verdict letGo = claims.LetGo(conn, address, why);
        if (letGo == Verdict::Away) {
            connection.GoAway(why);
            // The claims not reached keep their finished mark and are let go on a later round or
            // by Back.
            return;
        }
        // A refused release still drops the entry below, which ends its renewal.
        if (letGo == Verdict::Refused) claimsRefused.Refused(why);
        const std::lock_guard lock(mutex);
        // The mark is checked again because the lock was not held in between, and a new claim of
        // the same address must not be erased.
        if (const auto mine = held.find(address); mine != held.end() && mine->second.finished)
            held.erase(mine);
    }
}

// Wakes every kProgressEvery until it is stopped. The wait returns false both after the pause and
// on a stop, hence the second condition of the loop. A round with nothing due and nothing finished
// asks for no turn.
void DatabaseMemory::KeepClaims(std::stop_token stop) {
    std::unique_lock wait(publishing);
    while (!publishWake.wait_for(wait, stop, kProgressEvery, [] { return false; }) &&
           !stop.stop_requested()) {
        const std::vector<Renewal> due = Due(progress.Changed());
        bool finished = false;
        {
            const std::lock_guard lock(mutex);
            finished =
                std::ranges::any_of(held, [](const auto& entry) { return entry.second.finished; });
        }
        if (due.empty() && !finished) continue;
        connection.With([&](pg_conn* conn) {
            if (conn == nullptr) return;
            for (const auto& renewal : due) {
                // The session is gone; what is left of `due` is worked out anew on a later round.
                if (!Keep(conn, renewal)) return;
            }
            if (!finished) return;
            // A row that found no turn at its Finish is stored now, and its claim let go.
            if (SendSpool(conn)) {
                LetGoFinished(conn);
            } else {
                connection.GoAway("it stopped answering as the spool was sent");
            }
        });
    }
}

// Gives nothing when the accessory is this worker's to update, or else why it is passed over. What
// this process already knows is asked first, then the machine, then the line.
std::optional<PassOver> DatabaseMemory::Claim(const hci::DeviceAddress& address) {
    const std::string text = AddressText(address);
    const auto began = std::chrono::steady_clock::now();
    {
        const std::lock_guard lock(mutex);
        // Answered from memory, without a turn or a question to the database.
        if (const auto done = doneLineWide.find(text); done != doneLineWide.end()) {
            return PassOver{PassOver::Kind::AlreadyUpdated, done->second};
        }
    }
    if (Ending()) {
        return PassOver{PassOver::Kind::CannotClaim,
                        "this station is ending: it may no longer write to the record"};
    }
    // The machine's claim first: no other worker of this process then comes to the line-wide
    // claim, which the station's session would grant it a second time.
    if (auto local = machine.Claim(address)) return local;
    if (auto passOver = ClaimLineWide(address)) {
        // Without this the machine's claim would stay behind and keep the accessory from this
        // machine's other workers.
        machine.LetGo(address);
        return passOver;
    }
    const std::lock_guard lock(mutex);
    // Kept for Finish, which adds its own time to it for the figures.
    held[text].claiming = std::chrono::steady_clock::now() - began;
    return std::nullopt;
}

// Asks the line for the accessory. A database that refuses or is away does not stop the update:
// the claim goes into held without a lease, and the keeper or Back takes it later. Only another
// holder, a finished update or the lack of a turn passes the accessory over.
std::optional<PassOver> DatabaseMemory::ClaimLineWide(const hci::DeviceAddress& address) {
    const std::string text = AddressText(address);
    std::optional<PassOver> passOver;
    const bool turned = connection.With([&](pg_conn* conn) {
        std::string why;
        const auto taken =
            conn != nullptr ? claims.TryTake(conn, address, why) : RecordClaims::Take::Away;
        switch (taken) {
            case RecordClaims::Take::HeldElsewhere:
                claimsRefused.Taken();
                passOver = PassOver{PassOver::Kind::HeldElsewhere, why};
                return;
            case RecordClaims::Take::Done: {
                claimsRefused.Taken();
                passOver = PassOver{PassOver::Kind::AlreadyUpdated, why};
                {
                    const std::lock_guard lock(mutex);
                    // Remembered, so that the next Claim of this accessory needs no turn.
                    doneLineWide[text] = why;
                }
                std::string letGo;
                // As in Took, Done comes with a lease; since no update follows, it is given back
                // on the same turn.
                if (claims.LetGo(conn, text, letGo) == Verdict::Away) connection.GoAway(letGo);
                return;
            }
            case RecordClaims::Take::Refused:
                // Said, and taken again by the keeper while the update goes on.
                claimsRefused.Refused(why);
                break;
            case RecordClaims::Take::Away:
                // Away, or gone now: the machine's claim alone, taken back when it answers.
                if (conn != nullptr) connection.GoAway(why);
                break;
            case RecordClaims::Take::Taken:
                claimsRefused.Taken();
                break;
        }
        // Noted on this turn, so that a session that comes back after it takes it back.
        const std::lock_guard lock(mutex);
        Held claim;
        claim.address = address;
        // False after a refusal and while away, which is what marks the claim for taking again.
        claim.leased = taken == RecordClaims::Take::Taken;
        claim.asked = std::chrono::steady_clock::now();
        held[text] = claim;
    });
    // Nothing was asked and nothing was noted in held, so the accessory is passed over and Claim
    // gives the machine's claim back.
    if (!turned) {
        return PassOver{PassOver::Kind::CannotClaim,
                        "no turn with the record's database within " +
                            std::to_string(kTurnWithin.count()) +
                            " s (this station's other adapters are using it)"};
    }
    return passOver;
}

// Stores the row, or keeps it in the spool, then ends the claims. The text returned is a problem
// to tell: a row that could be neither stored nor spooled, or what the machine's own Finish
// reports. A row that waits in the spool is no problem.
std::optional<std::string> DatabaseMemory::Finish(const UpdateRecord& record) {
    const auto began = std::chrono::steady_clock::now();
    const RecordRow row{NewRowId(), settings.station, record};
    progress.Forget(record.address);
    std::optional<Held> claim;
    // Taking the claim out of held stops its renewal and the reports of its loss. It is done on
    // the turn, so the keeper is not at work on the same claim then.
    const auto takeClaim = [&] {
        const std::lock_guard lock(mutex);
        if (const auto mine = held.find(record.address); mine != held.end()) {
            claim = mine->second;
            held.erase(mine);
        }
    };
    // Stays Away when there is no turn or no session, which sends the row to the spool below.
    Verdict verdict = Verdict::Away;
    bool letGo = false;
    const bool turned = connection.With([&](pg_conn* conn) {
        takeClaim();
        if (conn == nullptr) return;
        std::string why;
        verdict = Insert(conn, {&row, 1}, why);
        if (verdict == Verdict::Away) {
            connection.GoAway(why);
            return;
        }
        if (verdict == Verdict::Refused) SayRefused(row, why);
        // Stored (or refused and kept) first, then let go: the next holder sees the row.
        if (!claim) return;
        const Verdict released = claims.LetGo(conn, record.address, why);
        if (released == Verdict::Away) connection.GoAway(why);
        if (released == Verdict::Refused) claimsRefused.Refused(why);
        // A refused release counts as let go: the row has been dealt with, and renewing the lease
        // further would not help.
        letGo = released != Verdict::Away;
    });
    if (!turned) takeClaim();
    // A row that waits in the spool keeps its lease, renewed, until it is stored: the other
    // stations stay off the accessory until they can see it is done.
    if (claim && !letGo) {
        claim->finished = true;
        // The update is over, so there is no worker left to tell of a loss.
        claim->whenLost = nullptr;
        const std::lock_guard lock(mutex);
        // try_emplace leaves an entry alone that a new claim of the same address may have put
        // there meanwhile.
        held.try_emplace(record.address, *claim);
    }
    std::optional<std::string> problem;
    if (verdict != Verdict::Done) {
        std::string why;
        if (spool.Append(row, why)) {
            const std::lock_guard lock(mutex);
            ++spooled;
            if (verdict == Verdict::Refused) {
                ++refusedKept;
                // Wakes OfferRefused, which sleeps while no refused row is kept.
                refusedWake.notify_all();
            }
        } else {
            const std::string lost =
                std::string(verdict == Verdict::Refused ? "the record's database refused"
                                                        : "the record's database is away and") +
                " the row of " + (record.address.empty() ? "the run" : record.address) +
                ", which cannot be kept: " + why;
            problem = problem ? *problem + "; " + lost : lost;
        }
    }
    {
        const std::lock_guard lock(mutex);
        // Only a success with this run's image counts as done; after a failure or with another
        // image the accessory may be claimed again.
        if (record.outcome == "success" && !record.address.empty() &&
            record.imageCrc == settings.imageCrc) {
            doneLineWide[record.address] = "already updated by station " + settings.station +
                                           " at " + UtcText(record.began, false);
        }
        if (claim) {
            // The time of the claim plus that of this method so far, without the update between
            // them: 0.02 s and 0.03 s are counted as 0.05 s, shown by Figures as 50.0 ms.
            addedSeconds.push_back(std::chrono::duration<double>(
                                       claim->claiming + (std::chrono::steady_clock::now() - began))
                                       .count());
        }
    }
    // The machine's claim last, once the line-wide one is let go and the accessory counted done.
    const auto local = machine.Finish(record);
    // Both texts are given when both sides have one, so that neither hides the other.
    if (local && problem) return *local + "; " + *problem;
    return local ? local : problem;
}

// The closing figures as one line, its parts joined by "; "; empty when no time was noted, no row
// waits and no line is unreadable.
std::string DatabaseMemory::Figures() {
    // Copied under the lock, which the spool's file and its lock below must not hold up.
    std::vector<double> sorted;
    int spooledNow = 0;
    int refusedNow = 0;
    {
        const std::lock_guard lock(mutex);
        sorted = addedSeconds;
        spooledNow = spooled;
        refusedNow = refusedKept;
    }
    std::string figures;
    if (!sorted.empty()) {
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        // With an even count it is the mean of the middle two: 10, 20, 30 and 40 ms give 25 ms.
        const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        char text[128];
        std::snprintf(text, sizeof text,
                      "the record added %.1f ms median, %.1f ms at most to each of %zu accessories",
                      median * 1000, sorted.back() * 1000, n);
        figures = text;
    }
    // Counted in the spool itself: the rows of earlier runs and of other orla-cli of this
    // station that are still there count too.
    std::string error;
    // When the spool cannot be read, this run's own count stands in, with no unreadable lines
    // told.
    const auto [kept, unreadable] = spool.Kept(error).value_or(std::pair{spooledNow, 0});
    if (kept > 0) {
        if (!figures.empty()) figures += "; ";
        figures += std::to_string(kept) + " rows wait in " + spool.Path() +
                   " for the database, sent by the next run";
        if (refusedNow > 0)
            figures += " (" + std::to_string(refusedNow) + " of them refused by it so far)";
    }
    if (unreadable > 0) {
        if (!figures.empty()) figures += "; ";
        figures += std::to_string(unreadable) + " lines of " + spool.Path() +
                   " hold no row, kept there as they are";
    }
    return figures;
}

}  // namespace orla::line
