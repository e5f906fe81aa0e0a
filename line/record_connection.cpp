#include "line/record_connection.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <iterator>
#include <vector>

#include "line/database_call.h"
#include "line/database_connect.h"
#include "line/database_platform.h"
#include "line/host_lookup.h"
#include "line/record_schema.h"

namespace orla::line {
namespace {

using namespace std::chrono_literals;

// How often a station whose database is away tries it again.
constexpr auto kRetryEvery = 3s;
// How often a standing session is looked at for a close that no worker has met yet, so that the
// leases are renewed over a new one before they end.
constexpr auto kWatchEvery = 1s;

// Libpq's own settings for a station: a connection attempt ends within kConnectWithin, and a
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
    LookedUp found;
    if (!LookUpHosts(connection, kLookUpWithin, found, why)) return nullptr;
    std::vector<const char*> keys(std::begin(kClientKeys), std::end(kClientKeys) - 1);
    std::vector<const char*> given(std::begin(values), std::end(values) - 1);
    // After the connection string, so that these are the ones libpq uses.
    if (!found.hostaddr.empty()) {
        keys.insert(keys.end(), {"host", "hostaddr"});
        given.insert(given.end(), {found.host.c_str(), found.hostaddr.c_str()});
    }
    if (!found.port.empty()) {
        keys.push_back("port");
        given.push_back(found.port.c_str());
    }
    keys.push_back(nullptr);
    given.push_back(nullptr);
    pg_conn* opened = OpenConnection(keys.data(), given.data(), why, refused);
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
        if (opened != nullptr && !PrepareRecord(opened, why, refused)) {
            PQfinish(opened);
            opened = nullptr;
        }
        // A server that answers no is said, not waited for in silence.
        if (opened == nullptr && refused) sessionRefused.Refused(why);
        if (opened != nullptr) {
            sessionRefused.Taken();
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
