// What the line's database side needs of the system: the machine's name, a host name's
// addresses, and a bounded wait on the connection's socket.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orla::line {

// This machine's host name, as UTF-8; empty when the system does not say.
std::string HostName();

// The addresses of a host name (or of an address as text), as text; none, with the system's
// reason in `why`, when it has none. Waits as long as the system's resolver does.
std::vector<std::string> HostAddresses(const std::string& host, std::string& why);

// Waits until the socket has something to read or `within` has passed; false for the latter,
// or when the socket cannot be waited on.
bool WaitReadable(int socket, std::chrono::milliseconds within);

}  // namespace orla::line
