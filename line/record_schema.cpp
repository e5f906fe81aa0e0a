#include "line/record_schema.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "line/database_call.h"

namespace orla::line {
namespace {

// Each step brings the record from the version before it to its own; a later release adds its
// steps at the end, and never changes one that was released.
constexpr RecordStep kSteps[] = {
    {R"(CREATE SCHEMA IF NOT EXISTS orla;
CREATE TABLE orla.schema_version (version integer NOT NULL);
INSERT INTO orla.schema_version VALUES (0);
CREATE TABLE orla.updates (
    id uuid PRIMARY KEY,
    time timestamptz NOT NULL,
    station text NOT NULL,
    adapter text NOT NULL,
    address text NOT NULL,
    image_crc16_arc integer NOT NULL,
    outcome text NOT NULL,
    seconds double precision NOT NULL,
    attempts integer NOT NULL);
CREATE INDEX updates_done ON orla.updates (address, image_crc16_arc) WHERE outcome = 'success';
CREATE INDEX updates_time ON orla.updates (time);
CREATE TABLE orla.claims (
    address text PRIMARY KEY,
    station text NOT NULL,
    pid integer NOT NULL,
    since timestamptz NOT NULL);
CREATE VIEW orla.today AS
    SELECT station, outcome, count(*) AS rows FROM orla.updates
    WHERE time >= current_date GROUP BY station, outcome)"},
    // What the line's page shows as it happens: how far each claim's update is, and a
    // notification on channel orla_line whenever a row or a claim changes. Today is the UTC
    // day whatever the reader's time zone.
    {R"(ALTER TABLE orla.claims ADD COLUMN adapter text, ADD COLUMN blocks integer,
    ADD COLUMN of_blocks integer, ADD COLUMN progressed timestamptz;
CREATE FUNCTION orla.notify_line() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('orla_line', TG_TABLE_NAME);
    RETURN NULL;
END $$;
CREATE TRIGGER updates_notify AFTER INSERT ON orla.updates
    FOR EACH STATEMENT EXECUTE FUNCTION orla.notify_line();
CREATE TRIGGER claims_notify AFTER INSERT OR UPDATE OR DELETE ON orla.claims
    FOR EACH STATEMENT EXECUTE FUNCTION orla.notify_line();
CREATE OR REPLACE VIEW orla.today AS
    SELECT station, outcome, count(*) AS rows FROM orla.updates
    WHERE time >= date_trunc('day', now() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC'
    GROUP BY station, outcome)"},
    // The key id of the firmware file's signature; NULL where the file was not checked.
    {"ALTER TABLE orla.updates ADD COLUMN signed_by text"},
    // The oldest station version that may write to the record, which the record states from
    // this version on; set with the version.
    {"ALTER TABLE orla.schema_version ADD COLUMN oldest_station integer"},
    // Claims become leases: a row is held while lease_until, on the server's clock, lies ahead,
    // by the run that took it (holder), and let go by deleting it. The claims of the advisory
    // locks' time are gone with their sessions.
    {R"(DELETE FROM orla.claims;
ALTER TABLE orla.claims DROP COLUMN pid, ADD COLUMN holder text NOT NULL,
    ADD COLUMN lease_until timestamptz NOT NULL)",
     true},
    // No notifications: a commit that notifies waits for every other one that does, so the
    // stations' writes went one at a time. orla-line watches the server's snapshot instead.
    {R"(DROP TRIGGER updates_notify ON orla.updates;
DROP TRIGGER claims_notify ON orla.claims;
DROP FUNCTION orla.notify_line())"},
};
static_assert(std::size(kSteps) == kRecordVersion);

// Taken for a transaction: exclusively by whoever makes or upgrades the record, shared by each
// station's check of it, so that no station reads a version that is being replaced. Tagged
// "OS", apart from every accessory's key.
constexpr char kRecordKey[] = "5715912352063291392";
constexpr char kExclusive[] = "SELECT pg_advisory_xact_lock($1::bigint)";
constexpr char kShared[] = "SELECT pg_advisory_xact_lock_shared($1::bigint)";

constexpr char kExists[] = "SELECT to_regclass('orla.schema_version') IS NOT NULL";
// Read through the row's JSON, so that a record from before the oldest station was stated reads
// as stating none.
constexpr char kStoredState[] =
    "SELECT coalesce(max(version), 0), "
    "coalesce(max((to_jsonb(s) ->> 'oldest_station')::integer), 0) "
    "FROM orla.schema_version s";
// What a station does: read and add rows, and write and delete its claims.
constexpr char kMayUse[] =
    "SELECT CASE WHEN NOT has_schema_privilege('orla', 'USAGE') THEN false ELSE "
    "has_table_privilege('orla.updates', 'SELECT') AND "
    "has_table_privilege('orla.updates', 'INSERT') AND "
    "has_table_privilege('orla.claims', 'SELECT') AND "
    "has_table_privilege('orla.claims', 'INSERT') AND "
    "has_table_privilege('orla.claims', 'UPDATE') AND "
    "has_table_privilege('orla.claims', 'DELETE') END";
// The stations connected to this database, as they name themselves ("orla-cli <station>"); the
// sessions of owners waiting to upgrade it too are not stations.
constexpr char kConnectedStations[] =
    "SELECT DISTINCT substr(application_name, 10) FROM pg_stat_activity "
    "WHERE datname = current_database() AND application_name LIKE 'orla-cli %' "
    "AND application_name <> 'orla-cli --upgrade-record' AND pid <> pg_backend_pid() "
    "ORDER BY 1";
constexpr char kUpgradeCommand[] = "orla-cli --record URL --upgrade-record";

// A transaction in which the record stays as it is read, until COMMIT or ROLLBACK. Read
// committed: a statement after the lock sees what the holder before committed.
bool Begin(pg_conn* conn, const char* lock, Reply& reply) {
    reply = Run(conn, "BEGIN ISOLATION LEVEL READ COMMITTED");
    if (reply.ok) reply = Run(conn, lock, {kRecordKey});
    return reply.ok;
}

bool ReadState(pg_conn* conn, RecordState& state, Reply& reply) {
    state = {};
    reply = Run(conn, kExists);
    if (!reply.ok || reply.rows.at(0).at(0) != "t") return reply.ok;
    reply = Run(conn, kStoredState);
    if (!reply.ok) return false;
    state.version = std::stoi(reply.rows.at(0).at(0));
    state.oldestStation = std::stoi(reply.rows.at(0).at(1));
    return true;
}

// Runs the steps the record lacks and states its new versions, in the caller's transaction.
bool Apply(pg_conn* conn, std::span<const RecordStep> steps, RecordState& state, Reply& reply) {
    reply = Reply{};
    reply.ok = true;
    for (auto step = steps.begin() + state.version; reply.ok && step != steps.end(); ++step)
        reply = Run(conn, step->sql);
    const int version = static_cast<int>(steps.size());
    // The records of releases before it do not say.
    const bool states = version >= kFirstStatingVersion;
    const RecordState made{version, states ? OldestStation(steps) : 0};
    if (reply.ok && states) {
        reply = Run(conn,
                    "UPDATE orla.schema_version SET version = $1::integer, "
                    "oldest_station = $2::integer",
                    {std::to_string(made.version), std::to_string(made.oldestStation)});
    } else if (reply.ok) {
        reply = Run(conn, "UPDATE orla.schema_version SET version = $1::integer",
                    {std::to_string(made.version)});
    }
    if (reply.ok) state = made;
    return reply.ok;
}

// Ends the transaction without a trace of it; the reason of `reply`.
bool Failed(pg_conn* conn, const Reply& reply, const std::string& before, std::string& why,
            bool& refused) {
    if (reply.answered) Run(conn, "ROLLBACK");
    why = before + reply.error;
    refused = Judged(reply) == Verdict::Refused;
    return false;
}

// The oldest record a station that knows `steps` may write to: the last that changed how
// stations exclude each other.
int OldestWritten(std::span<const RecordStep> steps) {
    int oldest = kOldestWritten;
    int version = 0;
    for (const RecordStep& step : steps) {
        ++version;
        if (step.raisesOldest) oldest = version;
    }
    return oldest;
}

// Why a station that knows `steps` may not write to the record found; empty when it may.
std::string Misfit(std::span<const RecordStep> steps, const RecordState& found) {
    const int knows = static_cast<int>(steps.size());
    if (found.version < OldestWritten(steps)) {
        return "the record in this database is of version " + std::to_string(found.version) +
               ", and this orla-cli writes only to version " +
               std::to_string(OldestWritten(steps)) +
               " or newer: the record's owner must upgrade it first with " + kUpgradeCommand;
    }
    if (found.oldestStation > knows) {
        return "the record in this database is of version " + std::to_string(found.version) +
               ", written only by stations that know version " +
               std::to_string(found.oldestStation) + " or newer; this orla-cli knows version " +
               std::to_string(knows) +
               ": install a newer orla-cli on this station (orla-cli --version shows the record "
               "version each knows)";
    }
    return "";
}

}  // namespace

std::span<const RecordStep> ReleaseSteps() {
    return kSteps;
}

int OldestStation(std::span<const RecordStep> steps) {
    return std::max(kFirstStatingVersion, OldestWritten(steps));
}

std::string StateText(const RecordState& state) {
    if (state.version == 0) return "none";
    std::string text = std::to_string(state.version);
    if (state.oldestStation > 0) {
        text += " (stations that know version " + std::to_string(state.oldestStation) +
                " or newer may write to it)";
    }
    return text;
}

namespace {

// What another station's table, made as this one tried to make it, is answered with.
constexpr char kDuplicateTable[] = "42P07";

RecordUse Prepare(pg_conn* conn, std::span<const RecordStep> steps, RecordState& found,
                  std::string& why, bool& refused, bool again) {
    refused = false;
    Reply reply;
    if (!Begin(conn, kShared, reply) || !ReadState(conn, found, reply)) {
        Failed(conn, reply, "", why, refused);
        return RecordUse::Failed;
    }
    // Made by the first station that may create it; one that came first while this one waited
    // for the lock has made it already.
    if (found.version == 0) {
        reply = Run(conn, "COMMIT");
        if (!reply.ok || !Begin(conn, kExclusive, reply) || !ReadState(conn, found, reply) ||
            (found.version == 0 && !Apply(conn, steps, found, reply))) {
            // A transaction that began before another station's made the tables, and waited
            // for the lock, may not see them yet (the server reads its catalog anew when a
            // transaction begins, not when it takes an advisory lock): a new one does.
            if (reply.sqlstate == kDuplicateTable && !again) {
                Run(conn, "ROLLBACK");
                return Prepare(conn, steps, found, why, refused, true);
            }
            Failed(conn, reply, "cannot make the record's tables: ", why, refused);
            return RecordUse::Failed;
        }
    }
    if (why = Misfit(steps, found); !why.empty()) {
        Run(conn, "ROLLBACK");
        return RecordUse::Outgrown;
    }
    reply = Run(conn, kMayUse);
    if (reply.ok && reply.rows.at(0).at(0) != "t") {
        Run(conn, "ROLLBACK");
        why =
            "the station's role may not use the record: it needs USAGE on schema orla, SELECT "
            "and INSERT on orla.updates, and SELECT, INSERT, UPDATE and DELETE on orla.claims";
        refused = true;
        return RecordUse::Failed;
    }
    if (reply.ok) reply = Run(conn, "COMMIT");
    if (!reply.ok) {
        Failed(conn, reply, "", why, refused);
        return RecordUse::Failed;
    }
    return RecordUse::Ready;
}

}  // namespace

RecordUse PrepareRecord(pg_conn* conn, std::span<const RecordStep> steps, RecordState& found,
                        std::string& why, bool& refused) {
    return Prepare(conn, steps, found, why, refused, false);
}

bool UpgradeRecord(pg_conn* conn, std::span<const RecordStep> steps, RecordState& before,
                   RecordState& after, std::string& why, bool& refused) {
    refused = false;
    Reply reply;
    if (!Begin(conn, kExclusive, reply) || !ReadState(conn, before, reply))
        return Failed(conn, reply, "", why, refused);
    after = before;
    if (before.version >= static_cast<int>(steps.size())) {
        Run(conn, "ROLLBACK");
        return true;
    }
    // A connected station took the record as it is; it cannot write to the new one when the
    // new one takes only newer stations, or when its release refuses every newer record.
    const bool leavesStationsOut =
        before.version > 0 &&
        (before.version < kFirstStatingVersion || OldestStation(steps) > before.oldestStation);
    if (leavesStationsOut) {
        reply = Run(conn, kConnectedStations);
        if (!reply.ok) return Failed(conn, reply, "", why, refused);
        if (!reply.rows.empty()) {
            Run(conn, "ROLLBACK");
            std::string names;
            for (const auto& row : reply.rows)
                names += (names.empty() ? "" : ", ") + row.at(0);
            why = "stations connected to the record could not write to version " +
                  std::to_string(steps.size()) + ", which takes only stations that know version " +
                  std::to_string(OldestStation(steps)) + " or newer: " + names +
                  "; stop them, upgrade the record, then start stations that know it";
            refused = true;
            return false;
        }
    }
    if (!Apply(conn, steps, after, reply)) {
        after = before;
        return Failed(conn, reply, "cannot upgrade the record: ", why, refused);
    }
    reply = Run(conn, "COMMIT");
    if (!reply.ok) {
        after = before;
        return Failed(conn, reply, "cannot upgrade the record: ", why, refused);
    }
    return true;
}

}  // namespace orla::line
