// A streaming standby of a test's PgServer: a copy of the primary made by pg_basebackup, in a
// folder of its own, on a free port, following the primary's WAL until it is promoted. Stopped
// and removed with the object, as PgServer is.
#pragma once

#include <string>

#include "pg_server.h"

namespace orla::test {

class PgStandby : public PgServer {
  public:
    // `primary` must be running; Error() says why when the copy or the start failed.
    PgStandby(const std::filesystem::path& where, const PgServer& primary)
        : PgServer(where, {}, {}, kEmpty) {
        if (!Error().empty()) return;
        // -R leaves standby.signal and the primary's address in the copy.
        if (!Command({"pg_basebackup", "-D", Data(), "-d", primary.Url(), "-X", "stream", "-R",
                      "--no-sync", "-c", "fast"})) {
            return;
        }
        port = FreePort();
        Start();
    }

    // Makes the standby a primary that takes writes; false when it did not become one.
    bool Promote() { return Command({"pg_ctl", "-D", Data(), "-w", "-t", "60", "promote"}); }
};

}  // namespace orla::test
