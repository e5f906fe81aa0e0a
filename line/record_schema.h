// The record's tables in the line's database and their versions. A station makes the record
// where there is none, and otherwise only checks that it may write to the one it finds; only the
// record's owner (orla-cli --upgrade-record) brings an existing record to a newer version. Each
// record states the oldest station that may write to it, so that a line upgrades station by
// station.
#pragma once

#include <span>
#include <string>

struct pg_conn;

namespace orla::line {

// What brings a record from the version before it to its own.
struct RecordStep {
    const char* sql;
    // The step changes how stations exclude each other: a station that does not know it may no
    // longer write to a record that has it, nor one that knows it to a record that lacks it.
    // A step that only adds (a nullable column, a view, an index) leaves this false.
    bool raisesOldest = false;
};

// This release's steps, oldest first; a record made or upgraded by them is of kRecordVersion.
std::span<const RecordStep> ReleaseSteps();
inline constexpr int kRecordVersion = 6;

// The first version that states its oldest station: the stations of the releases before it
// refuse every record newer than their own.
inline constexpr int kFirstStatingVersion = 4;

// The oldest record this release writes to: its claims clear the progress columns of version 2.
inline constexpr int kOldestWritten = 2;

// A record's versions, given as the record version a station knows (its steps' count).
struct RecordState {
    // 0 where the database holds no record.
    int version = 0;
    // The oldest station version that may write to it; 0 where the record does not say.
    int oldestStation = 0;
};

// The oldest station that may write to a record made by `steps`.
int OldestStation(std::span<const RecordStep> steps);

enum class RecordUse {
    // The station may write to the record: to what `found.version` holds.
    Ready,
    // It could not be read or made: `why`, and `refused` when the server answered no.
    Failed,
    // The station and the record do not fit, and `why` says which of the two must be upgraded
    // first and how.
    Outgrown,
};

// Makes the record where the database holds none, by `steps`; otherwise changes nothing and
// checks that a station that knows `steps` may write to it, and that its role may do what a
// station does.
RecordUse PrepareRecord(pg_conn* conn, std::span<const RecordStep> steps, RecordState& found,
                        std::string& why, bool& refused);

// Brings the record to the version of `steps`, or makes it, every row kept: the owner's part.
// Refused (false, `refused`, the stations named in `why`) while stations connected to the
// database could not write to the record it would make. `before` and `after` as they were read
// in the same transaction; a record newer than `steps` is left as it is.
bool UpgradeRecord(pg_conn* conn, std::span<const RecordStep> steps, RecordState& before,
                   RecordState& after, std::string& why, bool& refused);

// "record version 4 (stations that know version 4 or newer may write to it)"
std::string StateText(const RecordState& state);

}  // namespace orla::line
