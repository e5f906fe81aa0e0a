/*
 * Builds an accessory's lock file name and moves the held handle between owners, leaving kNone
 * behind so that only the last owner's Release closes it.
 */
#include "line/accessory_lock.h"

#include <cstdio>
#include <utility>

namespace orla::line {

std::string LockFileName(const hci::DeviceAddress& address) {
    // Bytes go from index 5 down to 0: 01 02 03 04 05 06 gives 060504030201.lock.
    char name[32];
    std::snprintf(name, sizeof name, "%02X%02X%02X%02X%02X%02X.lock", address[5], address[4],
                  address[3], address[2], address[1], address[0]);
    return name;
}

AccessoryLock::AccessoryLock(AccessoryLock&& other) noexcept
    : handle(std::exchange(other.handle, kNone)) {}

AccessoryLock& AccessoryLock::operator=(AccessoryLock&& other) noexcept {
    if (this != &other) {
        Release();
        handle = std::exchange(other.handle, kNone);
    }
    return *this;
}

AccessoryLock::~AccessoryLock() {
    Release();
}

}  // namespace orla::line
