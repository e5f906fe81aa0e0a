// The lock files live in $XDG_RUNTIME_DIR/orla, or in /tmp/orla-UID where the user has no runtime
// folder; flock() locks are dropped when the file is closed, also by the process's death.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "line/accessory_lock.h"

namespace orla::line {
namespace {

constexpr mode_t kUserOnlyFolder = 0700;
constexpr mode_t kUserOnlyFile = 0600;
constexpr mode_t kGroupAndOthers = 077;

}  // namespace

std::string AccessoryLock::Folder(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && runtime[0] == '/'
                                   ? std::string(runtime) + "/orla"
                                   : "/tmp/orla-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), kUserOnlyFolder) != 0 && errno != EEXIST) {
        error = "cannot create the lock folder " + folder + ": " + std::strerror(errno);
        return {};
    }
    // In a shared /tmp another user could have made it first, to hold or watch our locks.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != getuid() || (status.st_mode & kGroupAndOthers) != 0) {
        error = "the lock folder " + folder +
                " is not a folder of yours alone (mode 0700); remove it and try again";
        return {};
    }
    return folder;
}

std::optional<AccessoryLock> AccessoryLock::TryTake(const std::string& folder,
                                                    const hci::DeviceAddress& address,
                                                    std::string& why) {
    const std::string path = folder + "/" + LockFileName(address);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kUserOnlyFile);
    if (fd < 0) {
        why = "cannot open its lock " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        why = error == EWOULDBLOCK ? kLockHeldElsewhere
                                   : "cannot lock " + path + ": " + std::strerror(error);
        return std::nullopt;
    }
    return AccessoryLock(fd);
}

void AccessoryLock::Release() {
    if (handle != kNone) close(static_cast<int>(handle));
    handle = kNone;
}

}  // namespace orla::line
