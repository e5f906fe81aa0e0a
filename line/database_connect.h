// Opening a connection to the line's database, host by host, each within a bound of its own, and
// telling a server that refused the station from one that could not be reached or cannot serve
// now: by whether the server answered at all and by the SQLSTATE of its answer, never by its
// words.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "line/host_lookup.h"

struct pg_conn;

namespace orla::line {

// Longest wait for a connection to one host, from the start to the server's "ready".
inline constexpr std::chrono::seconds kConnectWithin{4};

// What libpq is asked, besides the hosts: `keys` and `values` as PQconnectdbParams takes them
// (the connection string expanded where "dbname" stands, without their final nullptr), and the
// connection's sslmode and target_session_attrs as libpq reads them.
struct ConnectRequest {
    std::vector<const char*> keys;
    std::vector<const char*> values;
    std::string sslMode;
    std::string targetSessionAttrs;
};

// Tries `hosts` in order, as libpq would, each within kConnectWithin, so that a host that never
// answers costs its own bound and the next one is tried. The first good connection; nothing,
// with the reasons in `why`, when none was made, and `refused` when a server answered and said
// no to the station (the hosts after it are not tried). A host that gave this process an
// encrypted session before is refused without one, whatever sslmode allows.
pg_conn* OpenConnection(const ConnectRequest& request, const std::vector<HostEntry>& hosts,
                        std::string& why, bool& refused);

// The SQLSTATE of the last error the server sent in a libpq message of verbose form, where it
// follows the severity ("<severity>:  28P01: <message>"); empty when the server sent none.
std::string_view ServerState(std::string_view message);

}  // namespace orla::line
