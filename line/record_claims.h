// The line-wide claim of an accessory: an advisory lock held by the station's database session,
// so that it dies with the station's process or network, and a row in orla.claims that names the
// station to the others. Taken only under the machine's claim: a session's advisory locks may be
// taken again by the same session, so two workers of one station must never both reach here.
#pragma once

#include <cstdint>
#include <string>

#include "hci/commands.h"

struct pg_conn;

namespace orla::line {

class RecordClaims {
  public:
    enum class Lock {
        // The station holds the accessory line-wide now.
        Taken,
        // Another station does; `why` names it.
        HeldElsewhere,
        // Another station does, and has not written its name yet: a moment later it has.
        Unnamed,
        // It has this image already, by `why`'s station: still locked, for the caller to let go.
        Done,
        // The database did not answer: the session and every claim it held are gone.
        Lost,
    };

    RecordClaims(std::string station, std::uint16_t imageCrc);

    // Takes the accessory's lock over `conn` and checks the done set; `why` for all but Taken.
    Lock TryLock(pg_conn* conn, const hci::DeviceAddress& address, std::string& why) const;
    // Lets go of the accessory's lock; false, with the reason, when the database did not answer.
    bool Unlock(pg_conn* conn, const hci::DeviceAddress& address, std::string& why) const;

  private:
    const std::string station;
    const std::uint16_t imageCrc;
};

}  // namespace orla::line
