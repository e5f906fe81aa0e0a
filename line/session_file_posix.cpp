// A session holds its file with flock(), which the system drops when the process ends however it
// ends; a file whose lock can be taken belongs to a session that is over.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "line/session_file.h"

namespace orla::line {
namespace {

constexpr mode_t kUserOnlyFile = 0600;

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads from the descriptor's position to the end of the file; an error other than EINTR ends the
// loop, and what came before it is still returned.
std::string ReadWhole(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

std::optional<SessionFile> SessionFile::Create(const std::string& folder, std::string& error) {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    // The process id tells apart sessions alive together; the time tells a reused id from an
    // earlier session's leftover file.
    const std::string name = std::to_string(getpid()) + "-" + std::to_string(now) + kSessionFileEnd;
    // Locked under a name no reader looks at, so that no reader ever finds it unlocked.
    const std::string making = folder + "/" + name + ".new";
    const int fd =
        open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
             kUserOnlyFile);
    if (fd < 0) {
        error = "cannot create " + making + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The lock belongs to the open file, not to its name, so it holds across the rename.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        rename(making.c_str(), (folder + "/" + name).c_str()) != 0) {
        error = "cannot set up " + making + ": " + std::strerror(errno);
        unlink(making.c_str());
        close(fd);
        return std::nullopt;
    }
    return SessionFile(fd, folder, name);
}

bool SessionFile::Append(const std::string& line) {
    const int fd = static_cast<int>(handle);
    // write() may take less than asked: of 40 bytes 25 may go first, and the next turn sends the
    // other 15. A failure midway leaves the part already written in the file.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<std::string> SessionFile::OthersText() const {
    std::vector<std::string> texts;
    const std::unique_ptr<DIR, DirectoryCloser> directory(opendir(folder.c_str()));
    if (!directory) return texts;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string other = entry->d_name;
        // This session's own file has to be passed over: locks of two separate opens conflict even
        // within one process, so its own text would come back as another's.
        if (other == name || !EndsWith(other, kSessionFileEnd)) continue;
        const std::string path = folder + "/" + other;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A shared lock is refused while someone holds an exclusive one, as a live session does.
        // Two sessions scanning at once can share it, so neither takes the other's probe for a
        // living owner.
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            unlink(path.c_str());
        } else if (errno == EWOULDBLOCK) {
            texts.push_back(ReadWhole(fd));
        }
        close(fd);
    }
    return texts;
}

void SessionFile::Release() {
    if (handle == kNone) return;
    unlink((folder + "/" + name).c_str());
    // Closing drops the lock; the kNone left in handle makes a second Release() return at once.
    close(static_cast<int>(std::exchange(handle, kNone)));
}

}  // namespace orla::line
