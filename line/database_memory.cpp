#include "line/database_memory.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "line/database_call.h"
#include "line/database_platform.h"
#include "line/record_schema.h"
#include "line/record_tls.h"
#include "line/utf8_text.h"
#include "update/device_address.h"

namespace orla::line {
namespace {

using namespace std::chrono_literals;

// How often a station whose database is away tries it again.
constexpr auto kRetryEvery = 3s;
// Leads every advisory lock key of an accessory ("OR"), above its 48-bit address, so that
// another application's advisory locks in the same database are never taken for ours.
constexpr std::int64_t kAccessoryKeyTag = std::int64_t{0x4F52} << 48;

// Libpq's own settings for a station: a cut network is noticed on this side within 10 s idle
// plus 3 probes 5 s apart.
constexpr const char* kClientKeys[] = {"fallback_application_name",
                                       "keepalives",
                                       "keepalives_idle",
                                       "keepalives_interval",
                                       "keepalives_count",
                                       "tcp_user_timeout",
                                       "dbname",
                                       "client_encoding",
                                       nullptr};
// Where the user's connection string goes in kClientKeys: what comes before it may be
// overridden by the string, what comes after may not.
constexpr std::size_t kConnectionIndex = 6;
// A connection attempt ends within this, TLS handshake and log-in included.
constexpr std::chrono::seconds kConnectWithin{4};

// The server's side of the same bounds: a statement ends within 4 s, and a station whose
// process or network is gone loses its session, and with it its claims, within 25 s.
constexpr char kSessionSettings[] =
    "SET statement_timeout = 4000; SET lock_timeout = 4000;"
    "SET idle_in_transaction_session_timeout = 20000;"
    "SET tcp_keepalives_idle = 10; SET tcp_keepalives_interval = 5;"
    "SET tcp_keepalives_count = 3; SET tcp_user_timeout = 20000";

// How often, and how far apart, the holder of a claim is asked for its name.
constexpr int kHolderAsks = 10;
constexpr std::chrono::milliseconds kHolderAskPeriod{20};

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
    "SET station = excluded.station, pid = excluded.pid, since = excluded.since) "
    "SELECT station, to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "FROM orla.updates WHERE address = $1 AND image_crc16_arc = $3 AND outcome = 'success' "
    "ORDER BY time LIMIT 1";
constexpr char kInsert[] =
    "INSERT INTO orla.updates "
    "(id, time, station, adapter, address, image_crc16_arc, outcome, seconds, attempts) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (id) DO NOTHING";

// Server messages that say it cannot take a session now, not that it refuses this station.
constexpr const char* kPassingTroubles[] = {
    "the database system is starting up",
    "the database system is shutting down",
    "the database system is in recovery mode",
    "the database system is not yet accepting",
    "too many clients already",
    "remaining connection slots are reserved",
};

// The advisory lock key of an accessory: its address as one number, under our tag.
std::int64_t LockKey(const hci::DeviceAddress& address) {
    std::int64_t key = 0;
    for (auto byte = address.rbegin(); byte != address.rend(); ++byte)
        key = key << 8 | *byte;
    return kAccessoryKeyTag | key;
}

// A version 4 UUID, as the database's uuid type reads it.
std::string NewRowId() {
    static std::mutex mutex;
    static std::random_device device;
    const std::lock_guard lock(mutex);
    std::uint8_t bytes[16];
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(device());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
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
        std::snprintf(text, sizeof text, ".%06lld",
                      static_cast<long long>(clock.subseconds().count()));
        utc += text;
    }
    return utc + "Z";
}

}  // namespace

DatabaseMemory::DatabaseMemory(LineMemory& machineSide, RecordSettings chosen,
                               std::function<void(const std::string&)> sayLine)
    : machine(machineSide),
      settings(std::move(chosen)),
      say(std::move(sayLine)),
      spool(settings.spoolFolder, settings.station) {}

DatabaseMemory::~DatabaseMemory() {
    if (reconnector.joinable()) {
        reconnector.request_stop();
        reconnector.join();
    }
    if (conn != nullptr) PQfinish(conn);
}

DatabaseMemory::Start DatabaseMemory::Open(std::string& why) {
    // libpq's own message for a string it cannot read repeats the string, password and all.
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(settings.connection.c_str(), &parseError);
    if (parseError != nullptr) PQfreemem(parseError);
    if (parsed == nullptr) {
        why = settings.connection.starts_with("postgresql://") ||
                      settings.connection.starts_with("postgres://")
                  ? "libpq cannot read this URL: check its form, "
                    "postgresql://[user[:password]@][host][:port][/dbname][?key=value...], "
                    "and that each key is one libpq knows"
                  : "libpq cannot read this connection string: give a postgresql:// URL or "
                    "key=value pairs with keys libpq knows (host=... dbname=...)";
        return Start::Unusable;
    }
    std::string sslMode;
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
        if (std::string(option->keyword) == "sslmode" && option->val != nullptr) {
            sslMode = option->val;
        }
    }
    PQconninfoFree(parsed);
    const char* sslEnvironment = std::getenv("PGSSLMODE");
    if (sslMode.empty() && sslEnvironment != nullptr) sslMode = sslEnvironment;
    const bool requiresTls =
        sslMode == "require" || sslMode == "verify-ca" || sslMode == "verify-full";
    if (requiresTls && PQsslAttribute(nullptr, "library") == nullptr) {
        why = "the connection asks for TLS (sslmode=" + sslMode +
              "), and this orla-cli was built without it: use a build with TLS, or a "
              "connection that does not require it";
        return Start::Unusable;
    }

    std::string reason;
    bool refused = false;
    pg_conn* opened = Connect(reason, refused);
    if (opened == nullptr && refused) {
        why = reason;
        return Start::Refused;
    }
    if (opened != nullptr && !PrepareRecord(opened, reason, refused)) {
        PQfinish(opened);
        opened = nullptr;
        if (refused) {
            why = reason;
            return Start::Refused;
        }
    }
    if (opened != nullptr) {
        if (const std::string notice = PlainTextNotice(opened); !notice.empty())
            say("orla-cli: " + notice);
    }
    std::unique_lock lock(mutex);
    if (opened == nullptr) {
        SayAway(reason);
    } else if (const auto sent = SendSpool(opened); !sent) {
        PQfinish(opened);
        SayAway("it stopped answering as the spool was sent");
    } else {
        conn = opened;
        if (*sent > 0)
            say("orla-cli: " + std::to_string(*sent) + " rows from the spool " + spool.Path() +
                " sent to the record");
    }
    const bool away = conn == nullptr;
    lock.unlock();
    reconnector = std::jthread([this](std::stop_token stop) { Reconnect(stop); });
    return away ? Start::Away : Start::Ready;
}

pg_conn* DatabaseMemory::Connect(std::string& why, bool& refused) const {
    const char* values[] = {
        "orla-cli", "1", "10", "5", "3", "20000", settings.connection.c_str(), "UTF8", nullptr};
    static_assert(std::size(values) == std::size(kClientKeys));
    static_assert(kClientKeys[kConnectionIndex][0] == 'd');
    TlsRefusal tls;
    pg_conn* opened = ConnectWatched(kClientKeys, values, kConnectWithin, tls);
    refused = false;
    if (opened == nullptr) {
        why = tls.why;
        return nullptr;
    }
    if (tls.refused) {
        why = tls.why;
        refused = true;
        PQfinish(opened);
        return nullptr;
    }
    if (PQstatus(opened) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(opened);
        why = FirstLine(message.c_str());
        // The server answered, and said no to this station: not a passing trouble.
        refused = PQconnectionNeedsPassword(opened) != 0 ||
                  (message.find("FATAL:") != std::string::npos &&
                   std::none_of(std::begin(kPassingTroubles), std::end(kPassingTroubles),
                                [&message](const char* trouble) {
                                    return message.find(trouble) != std::string::npos;
                                }));
        PQfinish(opened);
        return nullptr;
    }
    PQsetNoticeProcessor(
        opened, [](void*, const char*) {}, nullptr);
    const Reply set = Run(opened, kSessionSettings);
    if (!set.ok) {
        why = set.error;
        PQfinish(opened);
        return nullptr;
    }
    return opened;
}

void DatabaseMemory::SayAway(const std::string& why) {
    say("orla-cli: the record's database is away (" + why +
        "); updating on with this machine's locks and report, the rows kept in " + spool.Path() +
        " until it answers");
}

void DatabaseMemory::GoAway(const std::string& why) {
    if (conn == nullptr) return;
    PQfinish(conn);
    conn = nullptr;
    // The claims died with the session.
    for (auto& [address, claim] : held)
        claim.locked = false;
    SayAway(why);
    wake.notify_all();
}

std::optional<int> DatabaseMemory::SendSpool(pg_conn* over) {
    bool complete = true;
    std::string error;
    const auto sent = spool.Send(
        [&](const RecordRow& row) {
            complete = Insert(over, row, error);
            return complete;
        },
        error);
    if (!sent) {
        say("orla-cli: cannot send the spool: " + error);
        return 0;
    }
    if (!complete) return std::nullopt;
    spooled = 0;
    return sent;
}

bool DatabaseMemory::Insert(pg_conn* over, const RecordRow& row, std::string& why) {
    const auto& record = row.record;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", record.seconds);
    const Reply reply =
        Run(over, kInsert,
            {row.id, UtcText(record.began, true), Utf8Text(row.station), Utf8Text(record.adapter),
             record.address, std::to_string(record.imageCrc), record.outcome, seconds,
             std::to_string(record.attempts)});
    if (!reply.ok) why = reply.error;
    return reply.ok;
}

void DatabaseMemory::Reconnect(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        if (!wake.wait(lock, stop, [this] { return conn == nullptr; })) break;
        wake.wait_for(lock, stop, kRetryEvery, [] { return false; });
        if (stop.stop_requested()) break;
        lock.unlock();
        std::string why;
        bool refused = false;
        pg_conn* opened = Connect(why, refused);
        if (opened != nullptr && !PrepareRecord(opened, why, refused)) {
            PQfinish(opened);
            opened = nullptr;
        }
        lock.lock();
        if (opened == nullptr) continue;
        const auto sent = SendSpool(opened);
        if (!sent) {
            PQfinish(opened);
            continue;
        }
        conn = opened;
        say("orla-cli: the record's database answers again; " + std::to_string(*sent) +
            " rows from the spool sent");
    }
}

std::optional<PassOver> DatabaseMemory::Claim(const hci::DeviceAddress& address) {
    const std::string text = AddressText(address);
    const auto began = std::chrono::steady_clock::now();
    bool taken = false;
    {
        const std::lock_guard lock(mutex);
        if (const auto done = doneLineWide.find(text); done != doneLineWide.end()) {
            return PassOver{PassOver::Kind::AlreadyUpdated, done->second};
        }
        // Held here already: by another worker of this process, which the machine's side
        // keeps off it, or by this one trying again.
        if (!held.contains(text)) {
            Held claim{LockKey(address), conn != nullptr, began, {}};
            if (conn != nullptr) {
                std::string why;
                switch (TryLock(text, claim.key, why)) {
                    case Lock::Taken:
                        break;
                    case Lock::HeldElsewhere:
                        return PassOver{PassOver::Kind::HeldElsewhere, why};
                    case Lock::Done:
                        doneLineWide[text] = why;
                        return PassOver{PassOver::Kind::AlreadyUpdated, why};
                    case Lock::Lost:
                        GoAway(why);
                        claim.locked = false;
                        break;
                }
            }
            held[text] = claim;
            taken = true;
        }
    }
    auto local = machine.Claim(address);
    const std::lock_guard lock(mutex);
    const auto mine = held.find(text);
    if (!taken || mine == held.end()) return local;
    if (local) {
        if (mine->second.locked && conn != nullptr &&
            !Run(conn, kUnlock, {std::to_string(mine->second.key)}).ok) {
            GoAway("no answer as a claim was let go");
        }
        held.erase(mine);
        return local;
    }
    mine->second.claiming = std::chrono::steady_clock::now() - began;
    return std::nullopt;
}

DatabaseMemory::Lock DatabaseMemory::TryLock(const std::string& address, std::int64_t key,
                                             std::string& why) {
    const std::string keyText = std::to_string(key);
    const Reply lock = Run(conn, kTryLock, {keyText});
    if (!lock.ok || lock.rows.size() != 1) {
        why = lock.error;
        return Lock::Lost;
    }
    if (lock.rows[0][0] != "t") {
        // Between another station's lock and its claim's row it has no name yet: a moment
        // later it has.
        for (int asked = 1;; ++asked) {
            const Reply holder = Run(conn, kHolder, {keyText, address});
            if (!holder.ok) {
                why = holder.error;
                return Lock::Lost;
            }
            if (!holder.rows.empty()) {
                why = "station " + holder.rows[0][0] + " is updating it";
                return Lock::HeldElsewhere;
            }
            if (asked == kHolderAsks) {
                why = "another station is updating it";
                return Lock::HeldElsewhere;
            }
            std::this_thread::sleep_for(kHolderAskPeriod);
        }
    }
    const Reply done =
        Run(conn, kClaimAndDone, {address, settings.station, std::to_string(settings.imageCrc)});
    if (!done.ok) {
        why = done.error;
        return Lock::Lost;
    }
    if (done.rows.empty()) return Lock::Taken;
    why = "already updated by station " + done.rows[0][0] + " at " + done.rows[0][1];
    const Reply unlock = Run(conn, kUnlock, {keyText});
    if (!unlock.ok) {
        GoAway(unlock.error);
    }
    return Lock::Done;
}

std::optional<std::string> DatabaseMemory::Finish(const UpdateRecord& record) {
    std::optional<std::string> problem = machine.Finish(record);
    const auto began = std::chrono::steady_clock::now();
    const RecordRow row{NewRowId(), settings.station, record};
    const std::lock_guard lock(mutex);
    std::optional<Held> claim;
    if (const auto mine = held.find(record.address); mine != held.end()) {
        claim = mine->second;
        held.erase(mine);
    }
    bool stored = false;
    if (conn != nullptr) {
        std::string why;
        stored = Insert(conn, row, why);
        if (!stored) GoAway(why);
    }
    // Stored first, then let go: the next holder sees the row.
    if (stored && claim && claim->locked && !Run(conn, kUnlock, {std::to_string(claim->key)}).ok) {
        GoAway("no answer as a claim was let go");
    }
    if (!stored) {
        std::string why;
        if (spool.Append(row, why)) {
            ++spooled;
        } else {
            const std::string lost = "the record's database is away and the row of " +
                                     (record.address.empty() ? "the run" : record.address) +
                                     " cannot be kept: " + why;
            problem = problem ? *problem + "; " + lost : lost;
        }
    }
    if (record.outcome == "success" && !record.address.empty() &&
        record.imageCrc == settings.imageCrc) {
        doneLineWide[record.address] = "already updated by station " + settings.station + " at " +
                                       UtcText(record.began, false);
    }
    if (claim) {
        addedSeconds.push_back(std::chrono::duration<double>(
                                   claim->claiming + (std::chrono::steady_clock::now() - began))
                                   .count());
    }
    return problem;
}

std::string DatabaseMemory::Figures() {
    const std::lock_guard lock(mutex);
    std::string figures;
    if (!addedSeconds.empty()) {
        std::vector<double> sorted = addedSeconds;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        char text[128];
        std::snprintf(text, sizeof text,
                      "the record added %.1f ms median, %.1f ms at most to each of %zu accessories",
                      median * 1000, sorted.back() * 1000, n);
        figures = text;
    }
    if (spooled > 0) {
        if (!figures.empty()) figures += "; ";
        figures += std::to_string(spooled) + " rows wait in " + spool.Path() +
                   " for the database, sent by the next run";
    }
    return figures;
}

}  // namespace orla::line
