// The production line's memory kept in a PostgreSQL database (orla-cli --record), in front of
// the machine's own: a claim is the machine's claim and an advisory lock held by the station's
// database session, so that it dies with the station's process or network; the done set and
// the record are the table orla.updates. While the database is away the machine's side goes
// on alone and the rows wait in a spool, sent in order once it answers again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line/claim_progress.h"
#include "line/line_memory.h"
#include "line/record_spool.h"

struct pg_conn;

namespace orla::line {

struct RecordSettings {
    // As libpq takes it: a postgresql:// URL or key=value pairs.
    std::string connection;
    std::string station;
    // Of the image this process sends: a success with it is the done set.
    std::uint16_t imageCrc = 0;
    // Where the spool lives.
    std::string spoolFolder;
};

class DatabaseMemory final : public LineMemory {
  public:
    enum class Start {
        // The database answers and holds the record's tables.
        Ready,
        // It cannot be reached: the machine's side goes on alone until it answers.
        Away,
        // The connection string cannot be used: a usage error.
        Unusable,
        // The server refused the station (password, database, permission) or its record.
        Refused,
    };

    // `say` puts a line on stderr; it is called from every worker and from the thread that
    // reconnects.
    DatabaseMemory(LineMemory& machine, RecordSettings settings,
                   std::function<void(const std::string&)> say);
    ~DatabaseMemory() override;
    DatabaseMemory(const DatabaseMemory&) = delete;
    DatabaseMemory& operator=(const DatabaseMemory&) = delete;

    // Checks the connection string, connects, makes or checks the record's tables and sends
    // what an earlier run left in the spool. For Unusable and Refused, `why` says why, in
    // words that never repeat the connection string.
    Start Open(std::string& why);

    std::optional<PassOver> Claim(const hci::DeviceAddress& address) override;
    std::optional<std::string> Finish(const UpdateRecord& record) override;
    void Progress(const hci::DeviceAddress& address, const std::string& adapter, int blocks,
                  int of) override;

    // "the record added 3.1 ms median, 9.4 ms at most to each of 8 accessories"; empty when it
    // took none. The rows still in the spool are said too.
    std::string Figures();

  private:
    struct Held {
        std::int64_t key = 0;
        // Held in the database too; not when it was away at the claim, or went away since.
        bool locked = false;
        std::chrono::steady_clock::time_point claimed;
        std::chrono::duration<double> claiming{};
    };
    enum class Lock { Taken, HeldElsewhere, Done, Lost };

    // Connects as "orla-cli <station>", so that the server's views and logs tell the stations
    // apart; nothing, with libpq's reason, when it did not, and `refused` when the server
    // answered and said no to the station.
    pg_conn* Connect(std::string& why, bool& refused) const;
    // Takes the accessory's lock and checks the done set; `why` for all but Taken.
    Lock TryLock(const std::string& address, std::int64_t key, std::string& why);
    // Stores the row; false, with the reason, when the database did not take it.
    bool Insert(pg_conn* over, const RecordRow& row, std::string& why);
    // The database stopped answering: the connection is dropped and the outage said, once.
    void GoAway(const std::string& why);
    void SayAway(const std::string& why);
    // Sends the spool over `conn`; the rows sent, or nothing when it could not.
    std::optional<int> SendSpool(pg_conn* over);
    // While the database is away, tries it again now and then.
    void Reconnect(std::stop_token stop);
    // Writes how far each update is to its claim, every kProgressEvery at most.
    void PublishProgress(std::stop_token stop);

    LineMemory& machine;
    RecordSettings settings;
    std::function<void(const std::string&)> say;
    RecordSpool spool;

    std::mutex mutex;
    std::condition_variable_any wake;
    // Nothing while the database is away.
    pg_conn* conn = nullptr;
    // The accessories this process holds in the database, by address text.
    std::map<std::string, Held> held;
    // Known done line-wide, with the reason to pass them over.
    std::map<std::string, std::string> doneLineWide;
    // What the record added to each accessory taken: claim and row.
    std::vector<double> addedSeconds;
    // Rows kept in the spool during this run, not yet sent.
    int spooled = 0;
    ClaimProgress progress;
    std::jthread reconnector;
    std::jthread publisher;
};

}  // namespace orla::line
