// The data folder is $XDG_DATA_HOME/orla, or ~/.local/share/orla where that is not set; the
// locks are flock() locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "line/locked_file.h"

namespace orla::line {
namespace {

constexpr mode_t kUserOnlyFolder = 0700;
constexpr mode_t kUserOnlyFile = 0600;

// Makes every missing folder of an absolute path.
bool MakeFolders(const std::string& path, std::string& error) {
    // The search starts at 1 to step over the leading slash. For /home/u/data it makes /home, then
    // /home/u, then finds no further slash, and substr up to npos gives the whole path as the last
    // part.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), kUserOnlyFolder) != 0 && errno != EEXIST) {
            error = "cannot create the folder " + part + ": " + std::strerror(errno);
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

// Reads errno, so it has to run before any call that may change it, close included.
std::string ErrnoText(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// An open file, closed when it goes.
struct Descriptor {
    explicit Descriptor(int opened) : fd(opened) {}
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    const int fd;
};

bool WriteAll(int fd, const std::string& text) {
    // write may take only a part: if it takes 4 of 6 bytes, the next turn sends the remaining 2
    // from offset 4. A call that a signal broke off is made again; a return of 0 counts as
    // failure, so the loop cannot spin on it.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

const char kPathSeparator = '/';

std::string UserDataFolder(std::string& error) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    // A relative value counts as not set: the folder would depend on where the process was
    // started, and MakeFolders needs an absolute path.
    if (data != nullptr && data[0] == '/') {
        folder = std::string(data) + "/orla";
    } else if (home != nullptr && home[0] == '/') {
        folder = std::string(home) + "/.local/share/orla";
    } else {
        error = "no data folder: neither XDG_DATA_HOME nor HOME names one";
        return {};
    }
    return MakeFolders(folder, error) ? folder : std::string();
}

std::optional<LockedFile> LockedFile::Open(const std::string& path, std::string& error) {
    // O_CLOEXEC keeps the descriptor out of programs started from this process; one that inherited
    // it would share the flock and could keep it after this process had closed its own. O_NOFOLLOW
    // makes the open fail when the name is a symbolic link.
    const int fd =
        open(LockPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kUserOnlyFile);
    if (fd < 0) {
        error = ErrnoText("open", LockPath(path));
        return std::nullopt;
    }
    // flock() has no timed wait: tried again now and then until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kLockWithin;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = ErrnoText("lock", path);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            error = "cannot lock " + path + ": another orla-cli has held it for " +
                    std::to_string(kLockWithin.count()) + " s (one stopped with Ctrl-Z?)";
        } else {
            std::this_thread::sleep_for(kLockTryEvery);
            continue;
        }
        close(fd);
        return std::nullopt;
    }
    return LockedFile(fd, path);
}

bool LockedFile::ReadAll(std::string& text, std::string& error) {
    text.clear();
    // O_CREAT makes a missing file read as empty text instead of failing.
    const Descriptor file(
        open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kUserOnlyFile));
    if (file.fd < 0) {
        error = ErrnoText("read", path);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = ErrnoText("read", path);
            return false;
        }
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool LockedFile::LastLineOpen(bool& open, std::string& error) {
    const Descriptor file(
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kUserOnlyFile));
    const off_t size = file.fd < 0 ? -1 : lseek(file.fd, 0, SEEK_END);
    // Starts as a line end, so that an empty file, from which no byte is read, has no open last
    // line.
    char last = '\n';
    if (size < 0 || (size > 0 && pread(file.fd, &last, 1, size - 1) != 1)) {
        error = ErrnoText("read", path);
        return false;
    }
    open = last != '\n';
    return true;
}

bool LockedFile::Append(const std::string& text, std::string& error) {
    const Descriptor file(
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kUserOnlyFile));
    if (file.fd < 0 || !WriteAll(file.fd, text) || fsync(file.fd) != 0) {
        error = ErrnoText("write", path);
        return false;
    }
    return true;
}

bool LockedFile::Rewrite(const std::string& text, std::string& error) {
    const std::string fresh = path + ".new";
    {
        // O_TRUNC clears what a rewrite that broke off may have left under this name. The content
        // is flushed before the rename; otherwise a crash could leave the final name on the disk
        // without its content.
        const Descriptor file(open(
            fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kUserOnlyFile));
        if (file.fd < 0 || !WriteAll(file.fd, text) || fsync(file.fd) != 0) {
            error = ErrnoText("write", fresh);
            return false;
        }
    }
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        error = ErrnoText("replace", path);
        return false;
    }
    // The rename itself is on the disk once the folder that holds both names is.
    const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    // For /a/b the folder is /a. For /b the last slash is at 0, and the max with 1 keeps the
    // folder as / instead of an empty name.
    const Descriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0 || fsync(directory.fd) != 0) {
        error = ErrnoText("write", folder);
        return false;
    }
    return true;
}

void LockedFile::Close() {
    // Closing the descriptor drops the flock. The lock file itself stays: were it deleted, one
    // process could hold the lock on the deleted file while another locks a new file of the same
    // name.
    if (lock != kNone) close(static_cast<int>(lock));
    lock = kNone;
}

}  // namespace orla::line
