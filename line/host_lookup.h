// A connection's hosts as libpq would try them, one entry per address, with each host name
// looked up before libpq sees it, on a thread of its own with a deadline: libpq's own bounds
// cover a connection attempt but not the system's resolver, which may wait long on a name
// server that is gone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orla::line {

// One place libpq may connect to, as its host, hostaddr and port take it: the host's name (or
// a socket's folder; empty for libpq's default), its address (empty for a socket or where
// libpq looks the name up itself) and its port (empty for the connection's default).
struct HostEntry {
    std::string host;
    std::string hostaddr;
    std::string port;
};

// The hosts of `connection` (as libpq reads it, or PGHOST, PGHOSTADDR and PGPORT) in the order
// libpq tries them, each name looked up within `within` (all at once) and given once per
// address it has; a single empty entry when the connection names none. False, with the reason
// in `why`, when no host is left with an address by then.
bool LookUpHosts(const std::string& connection, std::chrono::milliseconds within,
                 std::vector<HostEntry>& found, std::string& why);

}  // namespace orla::line
