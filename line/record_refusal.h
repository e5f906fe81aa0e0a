// A refusal by the record's database that lasts (a revoked grant, a changed password, a row
// policy): said at once with the server's words, said again at most once a minute while it
// lasts, and its end said. Never called an outage: the server answered.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace orla::line {

// How often a refusal that lasts is said again.
inline constexpr std::chrono::seconds kRefusalSaidEvery{60};

class RefusalNotice {
  public:
    // `subject` names what is refused ("this station's claims"); `meanwhile` what the station
    // does until it is lifted. `say` puts a line on stderr.
    RefusalNotice(std::string subject, std::string meanwhile,
                  std::function<void(const std::string&)> say);

    // The server refused, for `why` (its words and SQLSTATE).
    void Refused(const std::string& why);
    // The server took what it refused before.
    void Taken();

  private:
    const std::string subject;
    const std::string meanwhile;
    const std::function<void(const std::string&)> say;
    std::mutex mutex;
    bool refused = false;
    std::string lastWhy;
    std::chrono::steady_clock::time_point lastSaid;
};

}  // namespace orla::line
