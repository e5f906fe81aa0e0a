#include "line/record_claims.h"

#include "line/database_call.h"
#include "update/device_address.h"

namespace orla::line {
namespace {

// Leads every advisory lock key of an accessory ("OR"), above its 48-bit address, so that
// another application's advisory locks in the same database are never taken for ours.
constexpr std::int64_t kAccessoryKeyTag = std::int64_t{0x4F52} << 48;

constexpr char kTryLock[] = "SELECT pg_try_advisory_lock($1::bigint)";
constexpr char kUnlock[] = "SELECT pg_advisory_unlock($1::bigint)";
// Who holds the lock now: the station whose session holds it, as it wrote in orla.claims.
constexpr char kHolder[] =
    "SELECT c.station FROM pg_locks l JOIN orla.claims c ON c.pid = l.pid AND c.address = $2 "
    "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
    "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
    "AND l.classid = ($1::bigint >> 32)::oid AND l.objid = ($1::bigint & 4294967295)::oid";
// Run once the lock is held, so that it sees every row its earlier holder stored.
constexpr char kClaimAndDone[] =
    "WITH claim AS (INSERT INTO orla.claims (address, station, pid, since) "
    "VALUES ($1, $2, pg_backend_pid(), now()) ON CONFLICT (address) DO UPDATE "
    "SET station = excluded.station, pid = excluded.pid, since = excluded.since, "
    "adapter = NULL, blocks = NULL, of_blocks = NULL, progressed = NULL) "
    "SELECT station, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "FROM orla.updates WHERE address = $1 AND image_crc16_arc = $3 AND outcome = 'success' "
    "ORDER BY time LIMIT 1";

// The advisory lock key of an accessory: its address as one number, under our tag.
std::string LockKey(const hci::DeviceAddress& address) {
    std::int64_t key = 0;
    for (auto byte = address.rbegin(); byte != address.rend(); ++byte)
        key = key << 8 | *byte;
    return std::to_string(kAccessoryKeyTag | key);
}

}  // namespace

RecordClaims::RecordClaims(std::string stationName, std::uint16_t crc)
    : station(std::move(stationName)), imageCrc(crc) {}

RecordClaims::Lock RecordClaims::TryLock(pg_conn* conn, const hci::DeviceAddress& address,
                                         std::string& why) const {
    const std::string keyText = LockKey(address);
    const std::string text = AddressText(address);
    const Reply lock = Run(conn, kTryLock, {keyText});
    if (!lock.ok || lock.rows.size() != 1) {
        why = lock.error;
        return Lock::Lost;
    }
    if (lock.rows[0][0] != "t") {
        const Reply holder = Run(conn, kHolder, {keyText, text});
        if (!holder.ok) {
            why = holder.error;
            return Lock::Lost;
        }
        // Between another station's lock and its claim's row it has no name yet.
        if (holder.rows.empty()) {
            why = "another station is updating it";
            return Lock::Unnamed;
        }
        why = "station " + holder.rows[0][0] + " is updating it";
        return Lock::HeldElsewhere;
    }
    const Reply done = Run(conn, kClaimAndDone, {text, station, std::to_string(imageCrc)});
    if (!done.ok) {
        why = done.error;
        return Lock::Lost;
    }
    if (done.rows.empty()) return Lock::Taken;
    why = "already updated by station " + done.rows[0][0] + " at " + done.rows[0][1];
    return Lock::Done;
}

bool RecordClaims::Unlock(pg_conn* conn, const hci::DeviceAddress& address,
                          std::string& why) const {
    const Reply unlock = Run(conn, kUnlock, {LockKey(address)});
    if (!unlock.ok) why = unlock.error;
    return unlock.ok;
}

}  // namespace orla::line
