/*
 * Decides whether a worker may start on an accessory and notes how the update went. Open reads the
 * report and makes the session file; after that a worker calls Claim, and a claim that was given
 * ends with Finish or LetGo. Claim asks memory first, then takes the lock and only then reads the
 * files, so that its yes is given under the lock. One mutex guards the maps, the set and the
 * session file, which the workers share.
 */
#include "line/local_line_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "update/device_address.h"

namespace orla::line {
namespace {

// "0x1234", as the report writes it.
std::string CrcText(std::uint16_t imageCrc) {
    // Six characters and the terminator take 7 bytes. Padding to four digits gives each checksum a
    // single spelling: 0xAB becomes 0x00AB.
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", imageCrc);
    return crc;
}

// A session file's line: "0x1234,A0:B1:C2:D3:E4:F5,2026-12-16T19:03:54Z".
std::string SessionLine(std::uint16_t imageCrc, const std::string& address,
                        const std::string& time) {
    return CrcText(imageCrc) + "," + address + "," + time + "\n";
}

}  // namespace

std::unique_ptr<LocalLineMemory> LocalLineMemory::Open(const std::string& folder,
                                                       std::uint16_t imageCrc, ReportFile* report,
                                                       std::string& error) {
    std::map<hci::DeviceAddress, std::string> reported;
    // The report is read before the session file is made, so an unreadable report leaves no new
    // session file behind. Without a report the map stays empty.
    if (report && !report->ReadUpdated(imageCrc, reported)) {
        error = "cannot read the report " + report->Path() + ": " + std::strerror(errno);
        return nullptr;
    }
    auto sessionFile = SessionFile::Create(folder, error);
    if (!sessionFile) return nullptr;
    return std::unique_ptr<LocalLineMemory>(new LocalLineMemory(
        folder, imageCrc, report, std::move(*sessionFile), std::move(reported)));
}

LocalLineMemory::LocalLineMemory(std::string lockFolder, std::uint16_t crc, ReportFile* record,
                                 SessionFile file,
                                 std::map<hci::DeviceAddress, std::string> fromReport)
    : folder(std::move(lockFolder)),
      imageCrc(crc),
      report(record),
      sessionFile(std::move(file)),
      reported(std::move(fromReport)) {}

std::optional<PassOver> LocalLineMemory::Claim(const hci::DeviceAddress& address) {
    const std::lock_guard lock(mutex);
    if (updated.contains(address))
        return PassOver{PassOver::Kind::AlreadyUpdated, "already updated"};
    if (const auto done = reported.find(address); done != reported.end()) {
        return PassOver{PassOver::Kind::AlreadyUpdated, "already updated at " + done->second};
    }
    if (claims.contains(address)) {
        return PassOver{PassOver::Kind::HeldElsewhere,
                        "another adapter of this orla-cli is updating it"};
    }
    std::string why;
    // Until it is moved into claims the lock belongs to this local, so each return below that
    // passes the accessory over also lets go of it.
    auto taken = AccessoryLock::TryTake(folder, address, why);
    if (!taken) {
        return PassOver{
            why == kLockHeldElsewhere ? PassOver::Kind::HeldElsewhere : PassOver::Kind::CannotClaim,
            why};
    }
    // Asked only with the lock held: a session notes its success before it lets go of the lock.
    if (const auto time = UpdatedElsewhere(address)) {
        return PassOver{PassOver::Kind::AlreadyUpdated, "already updated at " + *time};
    }
    // The report after the session files: a session writes its report line before its session
    // file goes, so a success is in one or the other.
    if (report && !report->ReadUpdated(imageCrc, reported)) {
        return PassOver{PassOver::Kind::CannotClaim,
                        "cannot read the report " + report->Path() + ": " + std::strerror(errno)};
    }
    if (const auto done = reported.find(address); done != reported.end()) {
        return PassOver{PassOver::Kind::AlreadyUpdated, "already updated at " + done->second};
    }
    // The address cannot be in claims yet: that was checked above under the same hold of the
    // mutex.
    claims.emplace(address, std::move(*taken));
    return std::nullopt;
}

std::optional<std::string> LocalLineMemory::Finish(const UpdateRecord& record) {
    std::optional<std::string> trouble;
    const auto address = ParseAddress(record.address);
    {
        const std::lock_guard lock(mutex);
        if (address && record.outcome == "success") {
            // Put in memory before the file is written, so this process passes the accessory over
            // even when the note fails.
            updated.insert(*address);
            if (!sessionFile.Append(SessionLine(imageCrc, record.address, IsoTime(record.began)))) {
                trouble =
                    "cannot note " + record.address +
                    " as updated for the other sessions on this machine: " + std::strerror(errno);
            }
        }
        // Dropped after the session line is written: a session that gets the lock next must find
        // that line. After an outcome other than success nothing is noted as done, so the
        // accessory can be claimed again.
        if (address) claims.erase(*address);
    }
    if (report && !report->Append(record.began, record.address, record.imageCrc, record.outcome,
                                  record.seconds, record.attempts, record.adapter)) {
        trouble = "cannot write to the report " + report->Path() + ": " + std::strerror(errno);
    }
    return trouble;
}

void LocalLineMemory::LetGo(const hci::DeviceAddress& address) {
    const std::lock_guard lock(mutex);
    claims.erase(address);
}

std::optional<std::string> LocalLineMemory::UpdatedElsewhere(
    const hci::DeviceAddress& address) const {
    // With 0x1234 the prefix has 25 characters, 6 for the checksum, 17 for the address and 2
    // commas; the rest of a matching line is the time. Finish writes record.address as it stands,
    // so a line matches only when that is spelled as AddressText spells it.
    const std::string wanted = CrcText(imageCrc) + "," + AddressText(address) + ",";
    for (const std::string& text : sessionFile.OthersText()) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(wanted)) return line.substr(wanted.size());
        }
    }
    return std::nullopt;
}

}  // namespace orla::line
