#include "line/record_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "line/database_call.h"

namespace orla::line {
namespace {

// Libpq's own settings for the line: a connection attempt ends within connect_timeout, and a
// cut network is noticed on this side within 10 s idle plus 3 probes 5 s apart.
constexpr const char* kClientKeys[] = {"fallback_application_name",
                                       "keepalives",
                                       "keepalives_idle",
                                       "keepalives_interval",
                                       "keepalives_count",
                                       "tcp_user_timeout",
                                       "dbname",
                                       "connect_timeout",
                                       "client_encoding",
                                       nullptr};
// Where the user's connection string goes in kClientKeys: what comes before it may be
// overridden by the string, what comes after may not.
constexpr std::size_t kConnectionIndex = 6;
constexpr const char* kConnectTimeout = "4";

// The server's side of the same bounds: a statement ends within 4 s, and a program whose
// process or network is gone loses its session, and with it its claims, within 25 s.
constexpr char kSessionSettings[] =
    "SET statement_timeout = 4000; SET lock_timeout = 4000;"
    "SET idle_in_transaction_session_timeout = 20000;"
    "SET tcp_keepalives_idle = 10; SET tcp_keepalives_interval = 5;"
    "SET tcp_keepalives_count = 3; SET tcp_user_timeout = 20000";

// Server messages that say it cannot take a session now, not that it refuses the program.
constexpr const char* kPassingTroubles[] = {
    "the database system is starting up",
    "the database system is shutting down",
    "the database system is in recovery mode",
    "the database system is not yet accepting",
    "too many clients already",
    "remaining connection slots are reserved",
};

}  // namespace

std::optional<std::string> UnusableConnection(const std::string& connection,
                                              const std::string& program) {
    // libpq's own message for a string it cannot read repeats the string, password and all.
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), &parseError);
    if (parseError != nullptr) PQfreemem(parseError);
    if (parsed == nullptr) {
        return connection.starts_with("postgresql://") || connection.starts_with("postgres://")
                   ? "libpq cannot read this URL: check its form, "
                     "postgresql://[user[:password]@][host][:port][/dbname][?key=value...], "
                     "and that each key is one libpq knows"
                   : "libpq cannot read this connection string: give a postgresql:// URL or "
                     "key=value pairs with keys libpq knows (host=... dbname=...)";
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
        return "the connection asks for TLS (sslmode=" + sslMode + "), and this " + program +
               " was built without it: use a build with TLS, or a connection that does not "
               "require it";
    }
    return std::nullopt;
}

pg_conn* ConnectRecord(const std::string& connection, const std::string& applicationName,
                       std::string& why, bool& refused) {
    // Given as a value of its own, never spliced into a connection string: a station's name is
    // its user's text.
    const char* values[] = {
        applicationName.c_str(), "1",    "10",   "5", "3", "20000", connection.c_str(),
        kConnectTimeout,         "UTF8", nullptr};
    static_assert(std::size(values) == std::size(kClientKeys));
    static_assert(kClientKeys[kConnectionIndex][0] == 'd');
    pg_conn* opened = PQconnectdbParams(kClientKeys, values, 1);
    refused = false;
    if (opened == nullptr) {
        why = "libpq has no memory for a connection";
        return nullptr;
    }
    if (PQstatus(opened) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(opened);
        why = FirstLine(message.c_str());
        // The server answered, and said no to this program: not a passing trouble.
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

}  // namespace orla::line
