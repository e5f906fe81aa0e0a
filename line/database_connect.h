// Opening a connection to the line's database within a bound, and telling a server that
// refused the station from one that could not be reached or cannot serve now: by whether the
// server answered at all and by the SQLSTATE of its answer, never by its words.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

struct pg_conn;

namespace orla::line {

// Longest wait for a connection, from the host's lookup to the server's "ready".
inline constexpr std::chrono::seconds kConnectWithin{4};

// Connects with libpq's `keys` and `values` (as PQconnectdbParams takes them, the connection
// string expanded where "dbname" stands). Nothing, with libpq's reason in `why`, when it did
// not; `refused` when the server answered and said no to the station.
pg_conn* OpenConnection(const char* const* keys, const char* const* values, std::string& why,
                        bool& refused);

// The SQLSTATE of the last error the server sent in a libpq message of verbose form, where it
// follows the severity ("<severity>:  28P01: <message>"); empty when the server sent none.
std::string_view ServerState(std::string_view message);

}  // namespace orla::line
