// The line-wide claim of an accessory: a lease, a row in orla.claims that names the station and
// its run (the holder), kept while its lease_until, on the server's clock, lies ahead. The
// holder renews it while it updates and lets go of it by deleting the row; a station that is
// killed, frozen or cut off holds it at most kLeaseFor past its last renewal. Each call is one
// or two statements, and nothing is kept in the server's session between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "hci/commands.h"
#include "line/database_call.h"

struct pg_conn;

namespace orla::line {

// How long a lease lasts past its last renewal: three renewals may miss their turn first.
inline constexpr std::chrono::seconds kLeaseFor{30};
// How often a holder renews its leases: each renewal waits at most kTurnWithin for its turn and
// kAnswerWithin for its answer, and still lands inside the lease.
inline constexpr std::chrono::seconds kRenewEvery{5};

class RecordClaims {
  public:
    enum class Take {
        // This holder has the accessory line-wide now.
        Taken,
        // Another holder has a live lease on it; `why` names its station.
        HeldElsewhere,
        // It has this image already, by `why`'s station; taken all the same, for the caller to
        // let go.
        Done,
        // The server answered no (a revoked grant, a row policy); `why` has its words and
        // SQLSTATE.
        Refused,
        // No answer, or a server that cannot serve now.
        Away,
    };

    // `holder` is this run's own: a station started again is a new holder.
    RecordClaims(std::string station, std::string holder, std::uint16_t imageCrc);

    // Takes the accessory's claim and then checks the done set: a row stored by the last
    // holder before it let go is seen, since the claim is taken after that let go.
    Take TryTake(pg_conn* conn, const hci::DeviceAddress& address, std::string& why) const;

    // What a renewal may carry: how far the update is, for those who watch the line.
    struct Figure {
        std::string adapter;
        int blocks = 0;
        int of = 0;
    };
    // Renews the lease of `address`, with its figure when one is given. Done with an empty
    // `why` when it is still this holder's; Done with `why` naming the station when another
    // holder took it meanwhile; otherwise the verdict and the reason.
    Verdict Renew(pg_conn* conn, const std::string& address, const std::optional<Figure>& figure,
                  std::string& why) const;

    // Lets go of the claim, if it is still this holder's.
    Verdict LetGo(pg_conn* conn, const std::string& address, std::string& why) const;

    // Deletes the leases of this station's earlier runs that have ended (a station killed and
    // started again), so that orla.claims holds only live leases.
    Verdict SweepEarlierRuns(pg_conn* conn, std::string& why) const;

  private:
    const std::string station;
    const std::string holder;
    const std::uint16_t imageCrc;
};

// The reason of a failed statement as a person reads it: the server's words and its SQLSTATE.
std::string Reason(const Reply& reply);

}  // namespace orla::line
