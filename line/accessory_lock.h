// One lock per accessory, so that several orla-cli on one machine (one per adapter) never update
// the same accessory: an advisory lock on a file named after its address, in a folder of the
// user's own, which the system drops when its holder lets go or dies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hci/commands.h"

namespace orla::line {

// Why TryTake refused a lock that another process holds.
inline constexpr char kLockHeldElsewhere[] = "another orla-cli on this machine is updating it";

class AccessoryLock {
  public:
    // The folder the lock files live in, created for the user alone where it is missing; empty,
    // with the reason in `error`, when there is none that is safe to use.
    static std::string Folder(std::string& error);
    // Takes the lock of this accessory without waiting; nothing, with the reason in `why`, when
    // another holds it or it cannot be taken.
    static std::optional<AccessoryLock> TryTake(const std::string& folder,
                                                const hci::DeviceAddress& address,
                                                std::string& why);

    AccessoryLock(AccessoryLock&& other) noexcept;
    AccessoryLock& operator=(AccessoryLock&& other) noexcept;
    AccessoryLock(const AccessoryLock&) = delete;
    AccessoryLock& operator=(const AccessoryLock&) = delete;
    ~AccessoryLock();

  private:
    explicit AccessoryLock(std::intptr_t held) : handle(held) {}
    // Lets go of the lock, if held.
    void Release();

    // A file descriptor, or a HANDLE on Windows; kNone when nothing is held.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle = kNone;
};

// The lock file's name: the address's twelve hex digits, made from its bytes so that nothing
// given on the command line can reach the path.
std::string LockFileName(const hci::DeviceAddress& address);

}  // namespace orla::line
