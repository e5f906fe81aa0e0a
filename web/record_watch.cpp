#include "web/record_watch.h"

#include <libpq-fe.h>

#include <cstdio>

#include "line/database_call.h"
#include "line/database_platform.h"
#include "line/record_connection.h"
#include "line/record_tls.h"

namespace orla::web {
namespace {

using namespace std::chrono_literals;

// How often orla-line tries a database that is away: the page recovers within this and the
// connection's own bound (4 s) of the server's return.
constexpr auto kRetryEvery = 2s;
// How often the server's snapshot is looked at: a change shows on the page within this.
constexpr auto kLookEvery = 250ms;
// A claim ends with an unlock that changes no row, so the day is read again at least this often
// even when the snapshot stayed as it was.
constexpr auto kReadAtLeastEvery = 1s;

// Changes once any transaction that wrote has ended, and at no other time: costs the server no
// table and the stations nothing (notifications would make their commits wait for each other),
// and keeps nothing in the session, so orla-line may watch through a pooler too.
constexpr char kSnapshot[] = "SELECT pg_current_snapshot()::text";

// One JSON text of the day (the UTC day, as orla.today counts it). A claim is held now while
// its lease lies ahead on the server's clock.
constexpr char kToday[] = R"(
WITH day AS (SELECT date_trunc('day', now() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS began),
counts AS (
    SELECT station, coalesce(sum(rows) FILTER (WHERE outcome = 'success'), 0) AS updated,
           coalesce(sum(rows) FILTER (WHERE outcome = 'fail'), 0) AS failed
    FROM orla.today GROUP BY station),
held AS (
    SELECT station, address, adapter, blocks, of_blocks FROM orla.claims
    WHERE lease_until >= now()),
stations AS (SELECT station FROM counts UNION SELECT station FROM held),
hours AS (
    SELECT extract(hour FROM u.time AT TIME ZONE 'UTC')::int AS hour,
           count(*) FILTER (WHERE u.outcome = 'success') AS updated,
           count(*) FILTER (WHERE u.outcome = 'fail') AS failed
    FROM orla.updates u, day WHERE u.time >= day.began GROUP BY 1),
failures AS (
    SELECT u.time, u.station, u.address, u.adapter, u.outcome, u.attempts, u.seconds
    FROM orla.updates u, day WHERE u.time >= day.began AND u.outcome <> 'success'
    ORDER BY u.time DESC LIMIT 10)
SELECT json_build_object(
    'day', to_char((SELECT began FROM day) AT TIME ZONE 'UTC', 'YYYY-MM-DD'),
    'stations', coalesce((
        SELECT json_agg(json_build_object(
            'station', s.station,
            'updated', coalesce(c.updated, 0),
            'failed', coalesce(c.failed, 0),
            'updating', coalesce((
                SELECT json_agg(json_build_object('address', h.address, 'adapter', h.adapter,
                                                  'blocks', h.blocks, 'of', h.of_blocks)
                                ORDER BY h.address)
                FROM held h WHERE h.station = s.station), '[]'::json))
            ORDER BY s.station)
        FROM stations s LEFT JOIN counts c USING (station)), '[]'::json),
    'hours', (
        SELECT json_agg(json_build_object('hour', n, 'updated', coalesce(h.updated, 0),
                                          'failed', coalesce(h.failed, 0)) ORDER BY n)
        FROM generate_series(0, 23) n LEFT JOIN hours h ON h.hour = n),
    'failures', coalesce((
        SELECT json_agg(json_build_object(
            'time', to_char(f.time AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'),
            'station', f.station, 'address', f.address, 'adapter', f.adapter,
            'outcome', f.outcome, 'attempts', f.attempts, 'seconds', f.seconds)
            ORDER BY f.time DESC)
        FROM failures f), '[]'::json)))";

}  // namespace

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

RecordWatch::RecordWatch(std::string connectionString,
                         std::function<void(const std::string&)> sayLine)
    : connection(std::move(connectionString)), say(std::move(sayLine)) {}

RecordWatch::~RecordWatch() {
    Stop();
    if (watcher.joinable()) watcher.join();
    if (conn != nullptr) PQfinish(conn);
}

pg_conn* RecordWatch::Connect(std::string& why, bool& refused) {
    pg_conn* opened = line::Connect(connection, "orla-line", why, refused);
    if (opened == nullptr) return nullptr;
    if (const std::string notice =
            line::PlainTextNotice(opened, "orla-line's password and the record it reads");
        !notice.empty())
        say("orla-line: " + notice);
    return opened;
}

RecordWatch::Start RecordWatch::Open(std::string& why) {
    bool refused = false;
    conn = Connect(why, refused);
    if (conn == nullptr && refused) return Start::Refused;
    if (conn != nullptr) {
        const line::Reply look = line::Run(conn, kSnapshot);
        if (!look.ok) {
            why = look.error;
            PQfinish(conn);
            conn = nullptr;
            if (look.answered) return Start::Refused;
        }
    }
    const bool away = conn == nullptr;
    if (away) {
        GoAway(why);
    } else if (!Read()) {
        why = Now().json;
    }
    watcher = std::jthread([this](std::stop_token stop) { Watch(stop); });
    return away ? Start::Away : Start::Ready;
}

void RecordWatch::Stop() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    watcher.request_stop();
}

bool RecordWatch::Stopping() {
    const std::lock_guard lock(mutex);
    return stopping;
}

RecordWatch::Today RecordWatch::Now() {
    const std::lock_guard lock(mutex);
    return today;
}

RecordWatch::Today RecordWatch::WaitNewer(std::uint64_t seen, std::chrono::milliseconds within) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, within, [&] { return stopping || today.version != seen; });
    return today;
}

void RecordWatch::Publish(std::string json, bool away) {
    const std::lock_guard lock(mutex);
    if (json == today.json) return;
    today.json = std::move(json);
    today.away = away;
    ++today.version;
    changed.notify_all();
}

void RecordWatch::GoAway(const std::string& why) {
    if (conn != nullptr) {
        PQfinish(conn);
        conn = nullptr;
    }
    Publish("{\"away\": " + JsonString(why) + "}", true);
}

bool RecordWatch::Read() {
    const line::Reply reply = line::Run(conn, kToday);
    if (!reply.ok || reply.rows.size() != 1) {
        // An answer that is no day (no record yet, no permission) is shown as the reason too;
        // the connection stays while it stands.
        if (reply.answered) {
            Publish("{\"away\": " + JsonString("the record cannot be read: " + reply.error) + "}",
                    true);
            return true;
        }
        GoAway(reply.error);
        return false;
    }
    Publish(reply.rows[0][0], false);
    return true;
}

RecordWatch::Look RecordWatch::LookAtSnapshot(std::string& seen) {
    const line::Reply reply = line::Run(conn, kSnapshot);
    if (!reply.ok || reply.rows.size() != 1) return reply.answered ? Look::New : Look::Gone;
    if (reply.rows[0][0] == seen) return Look::Same;
    seen = reply.rows[0][0];
    return Look::New;
}

void RecordWatch::Watch(std::stop_token stop) {
    std::unique_lock lock(mutex);
    std::string seen;
    auto read = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        if (conn == nullptr) {
            changed.wait_for(lock, stop, kRetryEvery, [] { return false; });
            if (stop.stop_requested()) break;
            lock.unlock();
            std::string why;
            bool refused = false;
            conn = Connect(why, refused);
            // A refusal is no outage: said each time its reason changes.
            if (conn == nullptr && refused && why != saidRefusal)
                say("orla-line: the record's database refused orla-line: " + why);
            saidRefusal = conn == nullptr && refused ? why : "";
            if (conn == nullptr) GoAway(why);
            seen.clear();
            lock.lock();
            continue;
        }
        changed.wait_for(lock, stop, kLookEvery, [] { return false; });
        if (stop.stop_requested()) break;
        lock.unlock();
        const Look look = LookAtSnapshot(seen);
        if (look == Look::Gone) {
            GoAway(line::FirstLine(PQerrorMessage(conn)));
        } else if (look == Look::New ||
                   std::chrono::steady_clock::now() - read >= kReadAtLeastEvery) {
            read = std::chrono::steady_clock::now();
            Read();
        }
        lock.lock();
    }
}

}  // namespace orla::web
