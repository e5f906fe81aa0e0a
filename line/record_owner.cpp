#include "line/record_owner.h"

#include <libpq-fe.h>

#include "line/record_connection.h"

namespace orla::line {
namespace {

// Apart from "orla-cli <station>", so that no station takes it for one of its own.
constexpr char kOwnerName[] = "orla-cli --upgrade-record";

}  // namespace

Upgrade UpgradeRecordAt(const std::string& connection, std::span<const RecordStep> steps,
                        RecordState& before, RecordState& after, std::string& why) {
    if (!UsableConnection(connection, why)) return Upgrade::Unusable;
    bool refused = false;
    pg_conn* conn = Connect(connection, kOwnerName, why, refused);
    if (conn == nullptr) return refused ? Upgrade::Refused : Upgrade::Away;
    const bool upgraded = UpgradeRecord(conn, steps, before, after, why, refused);
    PQfinish(conn);
    if (upgraded) return Upgrade::Done;
    return refused ? Upgrade::Refused : Upgrade::Away;
}

}  // namespace orla::line
