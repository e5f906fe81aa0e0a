// The line's record as orla-line shows it: one connection that looks at the server's snapshot a
// few times a second and reads the day again after each change, kept as JSON for every page and
// script that asks. It only reads (SELECT), and keeps nothing in the server's session, so it may
// connect through a pooler. While the database is away it says so, and tries it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct pg_conn;

namespace orla::web {

class RecordWatch {
  public:
    enum class Start {
        // The database answers.
        Ready,
        // It cannot be reached now: the page says so until it answers.
        Away,
        // The server refused orla-line (password, database, permission).
        Refused,
    };

    struct Today {
        // The shape of /today.json; while away, {"away": "why"}.
        std::string json;
        bool away = true;
        // Grows with every change of `json`.
        std::uint64_t version = 0;
    };

    // `say` puts a line on stderr: a session in the clear, a refusal while trying again.
    RecordWatch(std::string connection, std::function<void(const std::string&)> say);
    ~RecordWatch();
    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;

    // Connects once and starts watching; `why` says why for Away and Refused.
    Start Open(std::string& why);
    // Ends the watch and wakes every waiter.
    void Stop();

    Today Now();
    // Today once it is newer than `seen`, or as it is when `within` has passed or the watch
    // stops.
    Today WaitNewer(std::uint64_t seen, std::chrono::milliseconds within);
    bool Stopping();

  private:
    void Watch(std::stop_token stop);
    // Reads the day and publishes it; false when the connection is gone.
    bool Read();
    void Publish(std::string json, bool away);
    void GoAway(const std::string& why);
    enum class Look { Same, New, Gone };
    // Whether a transaction that wrote has ended since the snapshot `seen`, which it updates;
    // New too when the server answered with no snapshot, Gone when the connection is.
    Look LookAtSnapshot(std::string& seen);

    // Connects, says a session in the clear, and listens; nothing, with `why`, when it did not.
    pg_conn* Connect(std::string& why, bool& refused);

    const std::string connection;
    const std::function<void(const std::string&)> say;
    pg_conn* conn = nullptr;
    // The reason of the last refusal said while trying the database again.
    std::string saidRefusal;

    std::mutex mutex;
    std::condition_variable_any changed;
    Today today;
    bool stopping = false;
    std::jthread watcher;
};

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace orla::web
