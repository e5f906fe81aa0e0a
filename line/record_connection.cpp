#include "line/record_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

#include "line/connection_paths.h"
#include "line/database_call.h"
#include "line/database_connect.h"
#include "line/database_platform.h"
#include "line/host_lookup.h"
#include "line/record_tls.h"

namespace orla::line {
namespace {

using namespace std::chrono_literals;

// How often a station whose database is away tries it again.
constexpr auto kRetryEvery = 3s;
// How often a standing session is looked at for a close that no worker has met yet, so that the
// leases are renewed over a new one before they end.
constexpr auto kWatchEvery = 1s;

// Libpq's own settings for a station: each host's attempt ends within kConnectWithin, and a
// cut network is noticed on this side within 10 s idle plus 3 probes 5 s apart.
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
// The host names' lookup, which the connection's own bound does not cover, within as long again.
constexpr std::chrono::seconds kLookUpWithin = kConnectWithin;

// The value of `key` in `connection`, or of the environment variable libpq reads for it; empty
// when neither gives one.
std::string Setting(const std::string& connection, const char* key, const char* environment) {
    std::string value;
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), nullptr);
    for (const PQconninfoOption* option = parsed; option != nullptr && option->keyword != nullptr;
         ++option) {
        if (std::string_view(option->keyword) == key && option->val != nullptr) value = option->val;
    }
    PQconninfoFree(parsed);
    const char* fromEnvironment = std::getenv(environment);
    if (value.empty() && fromEnvironment != nullptr) value = fromEnvironment;
    return value;
}

// A folder no server has a socket in: libpq's checks of a connection's settings, run against
// it, reach no network and no name server.
constexpr char kNowhere[] = "/nonexistent/orla-settings-check";

// libpq's own words for settings it refuses (an unknown target_session_attrs, more ports than
// hosts...), which it checks only as it starts to connect; empty when it takes them. The
// connection is started with every setting but its hosts, each host a socket in kNowhere,
// which fails at once.
std::string OptionsError(const std::string& connection) {
    const auto count = [](const std::string& list) {
        return list.empty() ? 0 : 1 + std::ranges::count(list, ',');
    };
    const auto hosts = std::max(count(Setting(connection, "host", "PGHOST")),
                                count(Setting(connection, "hostaddr", "PGHOSTADDR")));
    std::string nowhere = kNowhere;
    for (auto n = hosts; n > 1; --n)
        nowhere += std::string(",") + kNowhere;
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), nullptr);
    if (parsed == nullptr) return {};
    std::vector<const char*> keys{"host"};
    std::vector<const char*> values{nowhere.c_str()};
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
        const std::string_view key = option->keyword;
        if (option->val == nullptr || key == "host" || key == "hostaddr") continue;
        keys.push_back(option->keyword);
        values.push_back(option->val);
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    pg_conn* conn = PQconnectStartParams(keys.data(), values.data(), 0);
    PQconninfoFree(parsed);
    if (conn == nullptr) return {};
    const std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    return message.empty() || message.find(kNowhere) != std::string::npos
               ? std::string()
               : FirstLine(message.c_str());
}

}  // namespace

bool UsableConnection(const std::string& connection, std::string& why) {
    // libpq's own message for a string it cannot read repeats the string, password and all.
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), &parseError);
    if (parseError != nullptr) PQfreemem(parseError);
    if (parsed == nullptr) {
        why = connection.starts_with("postgresql://") || connection.starts_with("postgres://")
                  ? "libpq cannot read this URL: check its form, "
                    "postgresql://[user[:password]@][host][:port][/dbname][?key=value...], "
                    "and that each key is one libpq knows"
                  : "libpq cannot read this connection string: give a postgresql:// URL or "
                    "key=value pairs with keys libpq knows (host=... dbname=...)";
        return false;
    }
    PQconninfoFree(parsed);
    if (why = LostBackslashes(connection); !why.empty()) return false;
    if (const std::string error = OptionsError(connection); !error.empty()) {
        why = "libpq refuses this connection: " + error;
        return false;
    }
    const std::string sslMode = Setting(connection, "sslmode", "PGSSLMODE");
    const bool requiresTls =
        sslMode == "require" || sslMode == "verify-ca" || sslMode == "verify-full";
    if (requiresTls && PQsslAttribute(nullptr, "library") == nullptr) {
        why = "the connection asks for TLS (sslmode=" + sslMode +
              "), and this orla-cli was built without it: use a build with TLS, or a "
              "connection that does not require it";
        return false;
    }

    return true;
}

pg_conn* Connect(const std::string& connection, const std::string& applicationName,
                 std::string& why, bool& refused) {
    // A value of its own, never spliced into a connection string: a station's name is its
    // user's text.
    const char* values[] = {applicationName.c_str(), "1",    "10",   "5", "3", "20000",
                            connection.c_str(),      "UTF8", nullptr};
    static_assert(std::size(values) == std::size(kClientKeys));
    static_assert(kClientKeys[kConnectionIndex][0] == 'd');
    refused = false;
    std::vector<HostEntry> hosts;
    if (!LookUpHosts(connection, kLookUpWithin, hosts, why)) return nullptr;
    ConnectRequest request{{std::begin(kClientKeys), std::end(kClientKeys) - 1},
                           {std::begin(values), std::end(values) - 1},
                           Setting(connection, "sslmode", "PGSSLMODE"),
                           Setting(connection, "target_session_attrs", "PGTARGETSESSIONATTRS")};
    pg_conn* opened = OpenConnection(request, hosts, why, refused);
    if (opened == nullptr) return nullptr;
    PQsetNoticeProcessor(
        opened, [](void*, const char*) {}, nullptr);
    // Nothing is set in the session: through a pooler the next statement may run in another.
    // Every wait for the server is bounded on this side (kAnswerWithin).
    return opened;
}

RecordConnection::RecordConnection(std::string connectionString, std::string name,
                                   std::string spool,
                                   std::function<void(const std::string&)> sayLine)
    : connection(std::move(connectionString)),
      applicationName(std::move(name)),
      spoolPath(std::move(spool)),
      say(std::move(sayLine)),
      sessionRefused("this station a session",
                     "updating on with this machine's locks and report, the rows kept in " +
                         spoolPath + " until it answers",
                     say) {}

RecordConnection::~RecordConnection() {
    if (reconnector.joinable()) {
        reconnector.request_stop();
        reconnector.join();
    }
    if (conn != nullptr) PQfinish(conn);
}

void RecordConnection::Start(pg_conn* opened, const std::string& why,
                             std::function<bool(pg_conn*)> onBack, std::function<void()> onLost) {
    back = std::move(onBack);
    lost = std::move(onLost);
    conn = opened;
    away = opened == nullptr;
    if (away) SayAway(why);
    reconnector = std::jthread([this](std::stop_token stop) { Reconnect(stop); });
}

bool RecordConnection::With(const Use& use) {
    std::unique_lock taken(turn, kTurnWithin);
    if (!taken) return false;
    use(conn);
    return true;
}

void RecordConnection::SayAway(const std::string& why) {
    say("orla-cli: the record's database is away (" + why +
        "); updating on with this machine's locks and report, the rows kept in " + spoolPath +
        " until it answers");
}

void RecordConnection::GoAway(const std::string& why) {
    if (conn == nullptr) return;
    PQfinish(conn);
    conn = nullptr;
    lost();
    const std::lock_guard lock(mutex);
    // Said once per outage: a session lost again as it came back is the same outage.
    if (!away) SayAway(why);
    away = true;
    wake.notify_all();
}

void RecordConnection::Watch() {
    std::unique_lock taken(turn, std::try_to_lock);
    // A worker's turn meets a closed session itself.
    if (!taken || conn == nullptr || !WaitReadable(PQsocket(conn), 0ms)) return;
    // Outside a statement the server says nothing but notices, and why it closes the session.
    if (PQconsumeInput(conn) == 0 || PQstatus(conn) != CONNECTION_OK)
        GoAway(FirstLine(PQerrorMessage(conn)));
}

void RecordConnection::Reconnect(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        if (!away) {
            wake.wait_for(lock, stop, kWatchEvery, [this] { return away; });
            if (away || stop.stop_requested()) continue;
            lock.unlock();
            Watch();
            lock.lock();
            continue;
        }
        wake.wait_for(lock, stop, kRetryEvery, [] { return false; });
        if (stop.stop_requested()) break;
        lock.unlock();
        std::string why;
        bool refused = false;
        pg_conn* opened = Connect(connection, applicationName, why, refused);
        // A server that answers no is said, not waited for in silence.
        if (opened == nullptr && refused) sessionRefused.Refused(why);
        if (opened != nullptr) {
            sessionRefused.Taken();
            if (const std::string notice = PlainTextNotice(opened, kStationExposed);
                !notice.empty())
                say("orla-cli: " + notice);
            std::unique_lock taken(turn, kTurnWithin);
            if (!taken) {
                PQfinish(opened);
            } else {
                conn = opened;
                const bool stands = back(conn);
                if (!stands && conn != nullptr) {
                    PQfinish(conn);
                    conn = nullptr;
                    lost();
                }
                const std::lock_guard state(mutex);
                away = conn == nullptr;
            }
        }
        lock.lock();
    }
}

}  // namespace orla::line
