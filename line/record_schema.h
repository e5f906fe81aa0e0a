// The record's tables in the line's database: made on a station's first use, and brought from
// the version a database holds to this release's by the steps in between.
#pragma once

#include <string>

struct pg_conn;

namespace orla::line {

// The version of the record this release writes.
inline constexpr int kRecordVersion = 4;

// Makes or migrates the record where it is older than this release's, and checks that the
// station may use it; false, with the reason, when not. `refused` when the server answered:
// the station may not make or use it, or it is newer than this release knows.
bool PrepareRecord(pg_conn* conn, std::string& why, bool& refused);

}  // namespace orla::line
