// The station's session with the line's database, shared by every worker: the connection string
// checked before any use; a connection made with the bounds and keepalives of a station; what an
// outage means (the session is gone and the leases are not renewed: said once, and the database
// tried again now and then until it answers); a new session refused, said with the server's
// words.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "line/record_refusal.h"

struct pg_conn;

namespace orla::line {

// Whether libpq can use `connection` as this build was made; false, with the reason in words
// that never repeat the connection string (its password), when not.
bool UsableConnection(const std::string& connection, std::string& why);

// Connects with the bounds and keepalives of a station, named `applicationName` to the server
// ("orla-cli <station>", "orla-line"), so that its own views and logs tell the connections
// apart; nothing, with libpq's reason, when it did not, and `refused` when the server answered
// and said no.
pg_conn* Connect(const std::string& connection, const std::string& applicationName,
                 std::string& why, bool& refused);

// What a station's session over TCP without TLS lets anyone on the network read.
inline constexpr char kStationExposed[] = "the station's password and every claim";

// Longest wait of a worker for its turn with the session: the longest turn is a claim, a few
// statements each answered within kAnswerWithin unless the session is let go.
inline constexpr std::chrono::seconds kTurnWithin{12};

class RecordConnection {
  public:
    // What a worker does with the session: nothing is given while the database is away.
    using Use = std::function<void(pg_conn* conn)>;

    // Every session is named `applicationName` to the server. `say` puts a line on stderr; the
    // outage's line names `spoolPath`, where the rows wait.
    RecordConnection(std::string connection, std::string applicationName, std::string spoolPath,
                     std::function<void(const std::string&)> say);
    ~RecordConnection();
    RecordConnection(const RecordConnection&) = delete;
    RecordConnection& operator=(const RecordConnection&) = delete;

    // Begins with `opened`, or away for `why` when it is nothing; from then on a session that
    // closes is noticed, and while away the database is tried again every few seconds. `back`
    // gets each new session before any worker does, and says false when it was lost again
    // meanwhile; `lost` is told each time a session is gone.
    void Start(pg_conn* opened, const std::string& why, std::function<bool(pg_conn*)> back,
               std::function<void()> lost);

    // Runs `use` on the caller's thread with the session, one worker at a time; false, without
    // running it, when no turn came within kTurnWithin.
    bool With(const Use& use);

    // The session stopped answering: it is closed, and the outage said once. Only from a Use or
    // from `back`.
    void GoAway(const std::string& why);

  private:
    void SayAway(const std::string& why);
    // A session the server or the network closed while no worker used it.
    void Watch();
    // Watches the session while it stands, and tries the database again while it is away.
    void Reconnect(std::stop_token stop);

    const std::string connection;
    const std::string applicationName;
    const std::string spoolPath;
    const std::function<void(const std::string&)> say;
    // The server refusing a new session (a changed password, a revoked grant).
    RefusalNotice sessionRefused;
    std::function<bool(pg_conn*)> back;
    std::function<void()> lost;

    // Whose turn it is with the session; held across a few bounded statements, never longer.
    std::timed_mutex turn;
    // Nothing while the database is away; changed only on a turn.
    pg_conn* conn = nullptr;
    // Wakes the reconnecting thread when the session is gone.
    std::mutex mutex;
    std::condition_variable_any wake;
    bool away = false;
    std::jthread reconnector;
};

}  // namespace orla::line
