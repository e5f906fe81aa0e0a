// The station's session with the line's database: the connection string checked before any
// use, and a connection made with the bounds and keepalives of a station, so that a server or
// network that is gone is noticed within seconds and never holds a station up for long.
#pragma once

#include <string>

struct pg_conn;

namespace orla::line {

// Whether libpq can use `connection` as this build was made; false, with the reason in words
// that never repeat the connection string (its password), when not.
bool UsableConnection(const std::string& connection, std::string& why);

// Connects as a station; nothing, with libpq's reason, when it did not, and `refused` when the
// server answered and said no to the station.
pg_conn* Connect(const std::string& connection, std::string& why, bool& refused);

}  // namespace orla::line
