/*
 * Takes, renews and lets go of leases in orla.claims with statements that test and change a row in
 * one step. TryTake comes first, Renew follows while the update runs, and LetGo ends it. Renewing
 * and letting go name the holder in their WHERE clauses, so a run that lost its lease leaves the
 * next holder's row alone. Leases are reckoned with the server's now(), so the stations' own
 * clocks play no part.
 */
#include "line/record_claims.h"

#include "update/device_address.h"

namespace orla::line {
namespace {

// Succeeds only where no live lease of another holder stands: a lease that ended, or this
// holder's own (taken again after an outage), is replaced.
constexpr char kTake[] =
    "INSERT INTO orla.claims (address, station, holder, since, lease_until) "
    "VALUES ($1, $2, $3, now(), now() + make_interval(secs => $4::integer)) "
    "ON CONFLICT (address) DO UPDATE SET station = excluded.station, holder = excluded.holder, "
    "since = excluded.since, lease_until = excluded.lease_until, adapter = NULL, blocks = NULL, "
    "of_blocks = NULL, progressed = NULL "
    "WHERE orla.claims.lease_until < now() OR orla.claims.holder = excluded.holder "
    "RETURNING 1";
// The lease test is the opposite of the one in kTake, so the live lease that blocked a take is
// found here unless it ended or was deleted in between.
constexpr char kHolder[] =
    "SELECT station FROM orla.claims WHERE address = $1 AND holder <> $2 AND lease_until >= now()";
constexpr char kDone[] =
    "SELECT station, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "FROM orla.updates WHERE address = $1 AND image_crc16_arc = $2 AND outcome = 'success' "
    "ORDER BY time LIMIT 1";
// Does not look at lease_until: a holder that is late gets its lease back as long as the row is
// still there under its name.
constexpr char kRenew[] =
    "UPDATE orla.claims SET lease_until = now() + make_interval(secs => $3::integer) "
    "WHERE address = $1 AND holder = $2 RETURNING 1";
constexpr char kRenewWithFigure[] =
    "UPDATE orla.claims SET lease_until = now() + make_interval(secs => $3::integer), "
    "adapter = $4, blocks = $5::integer, of_blocks = $6::integer, progressed = now() "
    "WHERE address = $1 AND holder = $2 RETURNING 1";
// Who has the accessory now that this holder has not: the holder of its claim, or, once that
// one let go, the station of its latest row.
constexpr char kTakenBy[] =
    "SELECT coalesce((SELECT station FROM orla.claims WHERE address = $1), "
    "(SELECT station FROM orla.updates WHERE address = $1 ORDER BY time DESC LIMIT 1))";
constexpr char kLetGo[] = "DELETE FROM orla.claims WHERE address = $1 AND holder = $2";
constexpr char kSweep[] =
    "DELETE FROM orla.claims WHERE station = $1 AND holder <> $2 AND lease_until < now()";

// A holder that let go between the take and the question of who holds it is asked about again.
constexpr int kTakeTries = 3;

}  // namespace

std::string Reason(const Reply& reply) {
    return reply.sqlstate.empty() ? reply.error
                                  : reply.error + " (SQLSTATE " + reply.sqlstate + ")";
}

RecordClaims::RecordClaims(std::string stationName, std::string runHolder, std::uint16_t crc)
    : station(std::move(stationName)), holder(std::move(runHolder)), imageCrc(crc) {}

RecordClaims::Take RecordClaims::TryTake(pg_conn* conn, const hci::DeviceAddress& address,
                                         std::string& why) const {
    const std::string text = AddressText(address);
    const auto failed = [&](const Reply& reply) {
        why = Reason(reply);
        return Judged(reply) == Verdict::Refused ? Take::Refused : Take::Away;
    };
    for (int tried = 1;; ++tried) {
        const Reply take =
            Run(conn, kTake, {text, station, holder, std::to_string(kLeaseFor.count())});
        if (!take.ok) return failed(take);
        if (!take.rows.empty()) break;
        // No row from the take means that another holder's live lease stood in the way. If that
        // lease is gone by the time kHolder asks, the take is tried again; the third such miss
        // gives up with HeldElsewhere.
        const Reply named = Run(conn, kHolder, {text, holder});
        if (!named.ok) return failed(named);
        if (!named.rows.empty()) {
            why = "station " + named.rows[0][0] + " is updating it";
            return Take::HeldElsewhere;
        }
        if (tried == kTakeTries) {
            why = "another station is taking and letting go of it";
            return Take::HeldElsewhere;
        }
    }
    // The checksum goes as decimal text, 4660 for 0x1234. When this question fails, the claim row
    // just taken is still in the table, as it is with Done.
    const Reply done = Run(conn, kDone, {text, std::to_string(imageCrc)});
    if (!done.ok) return failed(done);
    if (done.rows.empty()) return Take::Taken;
    why = "already updated by station " + done.rows[0][0] + " at " + done.rows[0][1];
    return Take::Done;
}

Verdict RecordClaims::Renew(pg_conn* conn, const std::string& address,
                            const std::optional<Figure>& figure, std::string& why) const {
    // Cleared first, since an empty why together with Verdict::Done is the answer that the lease
    // is still held.
    why.clear();
    const std::string lease = std::to_string(kLeaseFor.count());
    const Reply renewed = figure ? Run(conn, kRenewWithFigure,
                                       {address, holder, lease, figure->adapter,
                                        std::to_string(figure->blocks), std::to_string(figure->of)})
                                 : Run(conn, kRenew, {address, holder, lease});
    if (!renewed.ok) {
        why = Reason(renewed);
        return Judged(renewed);
    }
    if (!renewed.rows.empty()) return Verdict::Done;
    const Reply taker = Run(conn, kTakenBy, {address});
    if (!taker.ok) {
        why = Reason(taker);
        return Judged(taker);
    }
    const std::string name = taker.rows.empty() ? "" : taker.rows[0][0];
    // An empty name must still give a text: an empty why would tell the caller that the lease
    // stands.
    why = name.empty() ? "another station" : "station " + name;
    return Verdict::Done;
}

Verdict RecordClaims::LetGo(pg_conn* conn, const std::string& address, std::string& why) const {
    // Deleting no row is no error, so letting go of a claim that is already lost succeeds too.
    const Reply reply = Run(conn, kLetGo, {address, holder});
    if (!reply.ok) why = Reason(reply);
    return Judged(reply);
}

Verdict RecordClaims::SweepEarlierRuns(pg_conn* conn, std::string& why) const {
    // This run's own leases are spared even when they have ended, since Renew can still extend
    // them; other stations' rows are left alone as well.
    const Reply reply = Run(conn, kSweep, {station, holder});
    if (!reply.ok) why = Reason(reply);
    return Judged(reply);
}

}  // namespace orla::line
