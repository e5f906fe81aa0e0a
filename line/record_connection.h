// A connection to the line's record as every program of the line makes it: the connection
// string checked without repeating it (it may hold a password), the same bounds and keepalives
// on both sides, and a name that the server's own views and logs show.
#pragma once

#include <optional>
#include <string>

struct pg_conn;

namespace orla::line {

// Why libpq cannot use `connection` (its form, or TLS asked of a build without it), in words
// that never repeat it; nothing when it can. `program` names who says it.
std::optional<std::string> UnusableConnection(const std::string& connection,
                                              const std::string& program);

// Connects with the bounds and keepalives of the line, as `applicationName` (cut and cleaned by
// the server as it shows it); nothing, with libpq's reason, when it did not, and `refused` when
// the server answered and said no (password, database, permission).
pg_conn* ConnectRecord(const std::string& connection, const std::string& applicationName,
                       std::string& why, bool& refused);

}  // namespace orla::line
