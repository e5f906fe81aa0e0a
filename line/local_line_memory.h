// The line's memory as one machine keeps it: a claim is the accessory's lock file, held from
// Claim to Finish; the done set is what this process updated, what the other sessions on the
// machine say in their session files, and the success lines of the --report file for this
// image, which other sessions may share and append to; the record is the report's CSV line. A
// session holds a constant number of files however many accessories it updates.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "line/accessory_lock.h"
#include "line/line_memory.h"
#include "line/report_file.h"
#include "line/session_file.h"

namespace orla::line {

class LocalLineMemory : public MachineMemory {
  public:
    // The memory of the sessions that lock in `folder` and send the image with this checksum;
    // `report` (may be none) is read for its done accessories and written with every record.
    // Nothing, with the reason in `error`, when the session file cannot be made or the report
    // cannot be read.
    static std::unique_ptr<LocalLineMemory> Open(const std::string& folder, std::uint16_t imageCrc,
                                                 ReportFile* report, std::string& error);

    std::optional<PassOver> Claim(const hci::DeviceAddress& address) override;
    std::optional<std::string> Finish(const UpdateRecord& record) override;
    void LetGo(const hci::DeviceAddress& address) override;

  private:
    LocalLineMemory(std::string folder, std::uint16_t imageCrc, ReportFile* report,
                    SessionFile sessionFile, std::map<hci::DeviceAddress, std::string> reported);
    // When another session on the machine updated the accessory with this image; nothing when
    // none did.
    std::optional<std::string> UpdatedElsewhere(const hci::DeviceAddress& address) const;

    const std::string folder;
    const std::uint16_t imageCrc;
    ReportFile* const report;

    std::mutex mutex;
    SessionFile sessionFile;
    // From the report as far as it was read: when each was updated.
    std::map<hci::DeviceAddress, std::string> reported;
    // Updated by this process.
    std::set<hci::DeviceAddress> updated;
    // Claimed by a worker of this process now.
    std::map<hci::DeviceAddress, AccessoryLock> claims;
};

}  // namespace orla::line
