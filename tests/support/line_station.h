// A station's line memory in the test's own process: the record's side (DatabaseMemory) over a
// machine side of the test's own, with what the station said on stderr.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "line/database_memory.h"
#include "update/device_address.h"

namespace orla::test {

inline constexpr std::uint16_t kImageCrc = 0x1234;

// The machine's side as a station sees it: it refuses only the accessories it is told to.
class MachineSide : public line::MachineMemory {
  public:
    std::optional<line::PassOver> Claim(const hci::DeviceAddress& address) override {
        const std::lock_guard lock(mutex);
        if (refused.contains(AddressText(address))) {
            return line::PassOver{line::PassOver::Kind::HeldElsewhere, "held on this machine"};
        }
        return std::nullopt;
    }
    std::optional<std::string> Finish(const line::UpdateRecord& record) override {
        const std::lock_guard lock(mutex);
        finished.push_back(record.address);
        return std::nullopt;
    }
    void LetGo(const hci::DeviceAddress&) override {}
    std::mutex mutex;
    std::set<std::string> refused;
    std::vector<std::string> finished;
};

// A station: its database side over its own machine side, and what it said on stderr; it knows
// the record's `steps`, this release's unless a test makes others.
template <typename Machine>
struct StationOn {
    StationOn(const std::string& url, const std::string& name,
              const std::filesystem::path& spoolFolder,
              std::span<const line::RecordStep> steps = line::ReleaseSteps())
        : memory(machine, {url, name, kImageCrc, spoolFolder.string(), steps},
                 [this](const std::string& line) {
                     const std::lock_guard lock(mutex);
                     said += line + "\n";
                 }) {}
    std::string Said() {
        const std::lock_guard lock(mutex);
        return said;
    }
    Machine machine;
    std::mutex mutex;
    std::string said;
    line::DatabaseMemory memory;
};
using Station = StationOn<MachineSide>;

}  // namespace orla::test
