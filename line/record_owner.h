// The record's owner's side of the line's database: one session, named apart from the
// stations', that brings the record to a newer version.
#pragma once

#include <span>
#include <string>

#include "line/record_schema.h"

namespace orla::line {

enum class Upgrade {
    // Upgraded, made, or already as new as `steps` or newer.
    Done,
    // The connection string cannot be used: a usage error.
    Unusable,
    // The server refused, or stations connected to the record could not write to the new one.
    Refused,
    // No answer: the record may or may not have been upgraded, which the next try says.
    Away,
};

// Connects with `connection` and upgrades the record to the version of `steps`; `before` and
// `after` for Done, `why` for the rest, in words that never repeat the connection string.
Upgrade UpgradeRecordAt(const std::string& connection, std::span<const RecordStep> steps,
                        RecordState& before, RecordState& after, std::string& why);

}  // namespace orla::line
