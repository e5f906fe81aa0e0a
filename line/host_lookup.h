// A connection's host names looked up before libpq sees them, on a thread of their own with a
// deadline, and handed to libpq as addresses: libpq's connect_timeout bounds each connection
// attempt but not the system's resolver, which may wait long on a name server that is gone.
#pragma once

#include <chrono>
#include <string>

namespace orla::line {

// As libpq takes them, lists of the same length: each host name once per address it has, the
// address beside it (empty for a socket), and its port where the connection gives one per host.
// All empty where there is nothing to look up: a socket, addresses given, libpq's default.
struct LookedUp {
    std::string host;
    std::string hostaddr;
    std::string port;
};

// Looks up the host names of `connection` (as libpq reads it, or PGHOST) within `within`; false,
// with the reason in `why`, when none has an address by then.
bool LookUpHosts(const std::string& connection, std::chrono::milliseconds within, LookedUp& found,
                 std::string& why);

}  // namespace orla::line
