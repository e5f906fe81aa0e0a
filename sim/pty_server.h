// The simulated adapter served on a pseudo-terminal, so that the application's own serial code
// opens its slave side like a real adapter's port. One thread serves it until Stop().
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "link/byte_stream.h"
#include "sim/adapter.h"
#include "sim/records.h"
#include "sim/scenario.h"

namespace orla::sim {

class PtyServer {
  public:
    explicit PtyServer(Scenario scenario = {});
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal and starts serving it. False when the system would not give
    // one; LastError() then holds errno.
    bool Start();
    // The path the application opens, e.g. /dev/pts/3.
    const std::string& SlavePath() const { return slavePath; }
    int LastError() const { return lastError; }
    void Stop();
    // The port goes away, as if the adapter were pulled out: the master side is closed when
    // this returns.
    void Vanish();
    Records GetRecords() const;
    // True once the accessory received FINISH_UPDATE; false if the deadline, a stop or the
    // port's vanishing came first.
    bool WaitForFinish(std::stop_token stop, Deadline deadline = kNoDeadline);

  private:
    void Serve(std::stop_token stop);
    // Takes the host's bytes and hands over the adapter's; server thread only.
    std::optional<Clock::time_point> Exchange(bool readable, std::vector<std::uint8_t>& unsent);
    void CloseTerminal();
    void Wake() const;

    mutable std::mutex mutex;
    std::condition_variable_any finished;
    Adapter adapter;
    bool vanishRequested = false;
    std::string slavePath;
    int lastError = 0;
    int master = -1;
    // Our own open slave keeps the master working while the application has the port closed.
    int keeper = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::jthread thread;
};

}  // namespace orla::sim
