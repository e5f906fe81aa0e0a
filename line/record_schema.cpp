#include "line/record_schema.h"

#include <algorithm>
#include <string>

#include "line/database_call.h"

namespace orla::line {
namespace {

// Each step brings the record from the version before it to its own; a later release adds its
// steps at the end, and never changes one that was released.
constexpr const char* kSteps[kRecordVersion] = {
    R"(CREATE SCHEMA IF NOT EXISTS orla;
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
    WHERE time >= current_date GROUP BY station, outcome)",
    // What the line's page shows as it happens: how far each claim's update is, and a
    // notification on channel orla_line whenever a row or a claim changes. Today is the UTC
    // day whatever the reader's time zone.
    R"(ALTER TABLE orla.claims ADD COLUMN adapter text, ADD COLUMN blocks integer,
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
    GROUP BY station, outcome)",
    // The key id of the firmware file's signature; NULL where the file was not checked.
    "ALTER TABLE orla.updates ADD COLUMN signed_by text",
    // No notifications: a commit that notifies waits for every other one that does, so the
    // stations' writes went one at a time. orla-line watches the server's snapshot instead.
    R"(DROP TRIGGER updates_notify ON orla.updates;
DROP TRIGGER claims_notify ON orla.claims;
DROP FUNCTION orla.notify_line())",
};

// Serialises the stations that find the record missing or old at once; tagged "OS", apart
// from every accessory's key.
constexpr char kMigrationKey[] = "5715912352063291392";

constexpr char kVersion[] =
    "SELECT CASE WHEN to_regclass('orla.schema_version') IS NULL THEN -1 ELSE 0 END";
constexpr char kStoredVersion[] = "SELECT coalesce(max(version), 0) FROM orla.schema_version";
// What a station does: read and add rows, and write its claims.
constexpr char kMayUse[] =
    "SELECT CASE WHEN NOT has_schema_privilege('orla', 'USAGE') THEN false ELSE "
    "has_table_privilege('orla.updates', 'SELECT') AND "
    "has_table_privilege('orla.updates', 'INSERT') AND "
    "has_table_privilege('orla.claims', 'SELECT') AND "
    "has_table_privilege('orla.claims', 'INSERT') AND "
    "has_table_privilege('orla.claims', 'UPDATE') END";

// The version the database holds, 0 for none; nothing when it could not be read.
bool ReadVersion(pg_conn* conn, int& version, Reply& reply) {
    reply = Run(conn, kVersion);
    if (!reply.ok) return false;
    if (reply.rows.at(0).at(0) == "-1") {
        version = 0;
        return true;
    }
    reply = Run(conn, kStoredVersion);
    if (!reply.ok) return false;
    version = std::stoi(reply.rows.at(0).at(0));
    return true;
}

bool Failed(const Reply& reply, std::string& why, bool& refused) {
    why = reply.error;
    refused = Judged(reply) == Verdict::Refused;
    return false;
}

}  // namespace

bool PrepareRecord(pg_conn* conn, std::string& why, bool& refused) {
    refused = false;
    int version = 0;
    Reply reply;
    if (!ReadVersion(conn, version, reply)) return Failed(reply, why, refused);
    if (version < kRecordVersion) {
        // The lock is the session's, taken outside the transaction: a transaction begun after
        // another station's made the tables sees them.
        reply = Run(conn, "SELECT pg_advisory_lock($1::bigint)", {kMigrationKey});
        const bool locked = reply.ok;
        if (locked) reply = Run(conn, "BEGIN");
        // Another station may have made it while this one waited.
        if (reply.ok && ReadVersion(conn, version, reply)) {
            for (int step = version; reply.ok && step < kRecordVersion; ++step) {
                reply = Run(conn, kSteps[step]);
            }
            if (reply.ok) {
                reply = Run(conn, "UPDATE orla.schema_version SET version = $1::integer",
                            {std::to_string(std::max(version, kRecordVersion))});
            }
            if (reply.ok) reply = Run(conn, "COMMIT");
        }
        const Reply outcome = reply;
        if (!outcome.ok && outcome.answered) Run(conn, "ROLLBACK");
        if (locked && outcome.answered)
            Run(conn, "SELECT pg_advisory_unlock($1::bigint)", {kMigrationKey});
        if (!outcome.ok) {
            why = "cannot make the record's tables: " + outcome.error;
            refused = Judged(outcome) == Verdict::Refused;
            return false;
        }
    }
    if (version > kRecordVersion) {
        why = "the record in this database is of version " + std::to_string(version) +
              ", newer than this orla-cli knows (" + std::to_string(kRecordVersion) +
              "): use a newer orla-cli";
        refused = true;
        return false;
    }
    reply = Run(conn, kMayUse);
    if (!reply.ok) return Failed(reply, why, refused);
    if (reply.rows.at(0).at(0) != "t") {
        why =
            "the station's role may not use the record: it needs USAGE on schema orla, SELECT "
            "and INSERT on orla.updates, and SELECT, INSERT and UPDATE on orla.claims";
        refused = true;
        return false;
    }
    return true;
}

}  // namespace orla::line
