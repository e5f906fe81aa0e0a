#include "line/database_connect.h"

#include <libpq-fe.h>

#include <algorithm>

#include "line/database_call.h"
#include "line/record_tls.h"

namespace orla::line {
namespace {

constexpr std::size_t kSqlstateLength = 5;
// What stands between a severity and the SQLSTATE after it, and between that and the message.
constexpr std::string_view kAfterSeverity = ":  ";
constexpr std::string_view kAfterState = ": ";

bool StateCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// The message as libpq's default form words it: the SQLSTATE taken out again.
std::string WithoutState(std::string message, std::string_view state) {
    if (state.empty()) return message;
    const auto at = message.rfind(std::string(kAfterSeverity) + std::string(state));
    if (at != std::string::npos)
        message.erase(at + kAfterSeverity.size(), state.size() + kAfterState.size());
    return message;
}

}  // namespace

std::string_view ServerState(std::string_view message) {
    const std::size_t length = kAfterSeverity.size() + kSqlstateLength + kAfterState.size();
    for (std::size_t at = message.size() >= length ? message.size() - length + 1 : 0; at-- > 0;) {
        const std::string_view candidate = message.substr(at, length);
        const std::string_view state = candidate.substr(kAfterSeverity.size(), kSqlstateLength);
        if (candidate.starts_with(kAfterSeverity) && candidate.ends_with(kAfterState) &&
            std::ranges::all_of(state, StateCharacter)) {
            return state;
        }
    }
    return {};
}

namespace {

// One host's attempt, within kConnectWithin; `onTls` when the refusal was TLS's.
pg_conn* OpenOne(const char* const* keys, const char* const* values, std::string& why,
                 bool& refused, bool& onTls) {
    refused = false;
    TlsRefusal tls;
    pg_conn* conn = ConnectWatched(keys, values, kConnectWithin, tls);
    if (conn == nullptr) {
        why = tls.why;
        return nullptr;
    }
    if (PQstatus(conn) == CONNECTION_OK) return conn;
    onTls = tls.refused;
    if (tls.refused) {
        // The server answered, but cannot be trusted, or does not trust this station.
        why = tls.why;
        refused = true;
        PQfinish(conn);
        return nullptr;
    }
    const std::string message = PQerrorMessage(conn);
    const std::string_view state = ServerState(message);
    why = FirstLine(WithoutState(message, state).c_str());
    // The server asked for a password that was not given, or answered with a refusal.
    refused = PQconnectionNeedsPassword(conn) != 0 || (!state.empty() && !PassingTrouble(state));
    PQfinish(conn);
    return nullptr;
}

// Modes in which libpq goes on without TLS when the server offers none.
bool TlsOptional(const std::string& sslMode) {
    return sslMode.empty() || sslMode == "disable" || sslMode == "allow" || sslMode == "prefer";
}

}  // namespace

pg_conn* OpenConnection(const ConnectRequest& request, const std::vector<HostEntry>& hosts,
                        std::string& why, bool& refused) {
    refused = false;
    // libpq's prefer-standby looks at every host for a standby first, then takes any: host by
    // host, that is two rounds.
    const std::vector<const char*> rounds = request.targetSessionAttrs == "prefer-standby"
                                                ? std::vector<const char*>{"standby", "any"}
                                                : std::vector<const char*>{nullptr};
    std::string whys;
    for (const char* round : rounds) {
        for (const HostEntry& host : hosts) {
            std::vector<const char*> keys = request.keys;
            std::vector<const char*> values = request.values;
            // After the connection string, so that these are the ones libpq uses; an empty
            // value would leave the string's own.
            const auto set = [&](const char* key, const char* value) {
                if (value[0] == '\0') return;
                keys.push_back(key);
                values.push_back(value);
            };
            set("host", host.host.c_str());
            set("hostaddr", host.hostaddr.c_str());
            set("port", host.port.c_str());
            if (round != nullptr) set("target_session_attrs", round);
            const bool guarded = TlsOptional(request.sslMode) && HadTls(host);
            if (guarded) set("sslmode", "require");
            keys.push_back(nullptr);
            values.push_back(nullptr);
            std::string hostWhy;
            bool onTls = false;
            pg_conn* conn = OpenOne(keys.data(), values.data(), hostWhy, refused, onTls);
            if (conn != nullptr) {
                NoteTls(conn);
                return conn;
            }
            if (refused) {
                why = guarded && onTls ? DowngradeRefusal(host, hostWhy) : hostWhy;
                return nullptr;
            }
            if (whys.find(hostWhy) == std::string::npos)
                whys += (whys.empty() ? "" : "; ") + hostWhy;
        }
    }
    why = whys;
    return nullptr;
}

}  // namespace orla::line
