// What the line's database side needs of the system: the machine's name, and bounded waits on
// the connection's socket.
#pragma once

#include <chrono>
#include <string>

namespace orla::line {

// This machine's host name, as UTF-8; empty when the system does not say.
std::string HostName();

// Waits until the socket has something to read or `within` has passed; false for the latter,
// or when the socket cannot be waited on.
bool WaitReadable(int socket, std::chrono::milliseconds within);
// The same, until the socket takes more to send.
bool WaitWritable(int socket, std::chrono::milliseconds within);

}  // namespace orla::line
