// POSIX backend of SerialLink: termios in raw mode, the port taken exclusively, and every read
// and write a poll() loop against steady_clock deadlines that give the profile's semantics.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "link/serial_link.h"

namespace orla {

struct SerialLink::Port {
    int portHandle = -1;
    termios portSettings{};
    // A stop request writes a byte here so that a blocked poll() wakes at once.
    int wakeRead = -1;
    int wakeWrite = -1;

    ~Port() {
        if (wakeRead >= 0) close(wakeRead);
        if (wakeWrite >= 0) close(wakeWrite);
        if (portHandle >= 0) {
            ioctl(portHandle, TIOCNXCL);
            // close() waits for queued output up to the port's closing time (30 s on Linux);
            // bytes a stalled adapter never took are worthless once the run is over.
            tcflush(portHandle, TCOFLUSH);
            close(portHandle);
        }
    }
};

namespace {

// The adapter search knows port numbers 1 to 31.
constexpr std::size_t kMaxPorts = 31;

OpenError ClassifyOpenError(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
            return OpenError::NotFound;
        case EACCES:
        case EPERM:
            return OpenError::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK:
            return OpenError::Busy;
        default:
            return OpenError::Other;
    }
}

// A serial port is a character device with terminal settings; a file, a disk or /dev/null
// opens just as well, and must never receive the adapter's commands.
bool IsSerialPort(int fd, termios& settings) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && tcgetattr(fd, &settings) == 0;
}

void ApplyProfile(int fd, termios& settings) {
    cfmakeraw(&settings);
    cfsetispeed(&settings, B57600);
    cfsetospeed(&settings, B57600);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    // The adapter holds CTS off while its buffers are full.
    settings.c_cflag |= CS8 | CRTSCTS | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // A driver that refuses a setting leaves the port as it was; the port is still usable.
    tcsetattr(fd, TCSANOW, &settings);
}

// Milliseconds for poll(), rounded up so that a wait never ends before its deadline.
int PollTimeout(Deadline until) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Trailing decimal number of a device name, for numeric order (ttyACM2 before ttyACM10).
int DeviceNumber(const std::string& name) {
    const auto digits = name.find_first_of("0123456789");
    int number = 0;
    if (digits != std::string::npos) {
        std::from_chars(name.data() + digits, name.data() + name.size(), number);
    }
    return number;
}

}  // namespace

SerialLink::SerialLink() = default;
SerialLink::~SerialLink() = default;

bool SerialLink::IsOpen() const {
    return port != nullptr;
}

bool SerialLink::OpenPort(const PortProfile& newProfile) {
    ClosePort();
    lastOpenError = OpenError::None;
    lastSystemError = 0;
    lostError = 0;

    const int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastSystemError = errno;
        lastOpenError = ClassifyOpenError(errno);
        return false;
    }
    termios settings{};
    if (!IsSerialPort(fd, settings)) {
        lastSystemError = ENOTTY;
        lastOpenError = OpenError::NotASerialPort;
        close(fd);
        return false;
    }
    // TIOCEXCL does not stop root, so a lock on the device settles who holds the port.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastSystemError = errno;
        lastOpenError = OpenError::Busy;
        close(fd);
        return false;
    }
    auto opened = std::make_unique<Port>();
    opened->portHandle = fd;
    ioctl(fd, TIOCEXCL);
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        lastSystemError = errno;
        lastOpenError = OpenError::Other;
        return false;
    }
    opened->wakeRead = wake[0];
    opened->wakeWrite = wake[1];

    opened->portSettings = settings;
    ApplyProfile(fd, opened->portSettings);
    // Whatever the adapter said before this moment belongs to no one.
    tcflush(fd, TCIOFLUSH);
    profile = newProfile;
    port = std::move(opened);
    return true;
}

void SerialLink::ClosePort() {
    port.reset();
}

void SerialLink::DiscardInput() {
    if (port) tcflush(port->portHandle, TCIFLUSH);
}

std::size_t SerialLink::Read(std::span<std::uint8_t> buffer, Deadline deadline,
                             std::stop_token stop) {
    if (!port || buffer.empty()) return 0;
    const int wakeWrite = port->wakeWrite;
    std::stop_callback wakeOnStop(stop, [wakeWrite] {
        const char byte = 1;
        [[maybe_unused]] auto ignored = write(wakeWrite, &byte, 1);
    });

    const auto start = Clock::now();
    const Deadline end = std::min(deadline, profile.ReadEnd(start, buffer.size()));
    Deadline gapEnd = kNoDeadline;
    std::size_t got = 0;
    while (got < buffer.size() && !stop.stop_requested()) {
        const Deadline until = std::min(end, gapEnd);
        pollfd fds[2] = {{port->portHandle, POLLIN, 0}, {port->wakeRead, POLLIN, 0}};
        const int ready = poll(fds, 2, until == kNoDeadline ? 60'000 : PollTimeout(until));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            char drain[16];
            while (::read(port->wakeRead, drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (fds[0].revents == 0) {
            if (until != kNoDeadline && Clock::now() >= until) break;
            continue;
        }
        const ssize_t n = ::read(port->portHandle, buffer.data() + got, buffer.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (profile.readInterval.count() > 0) gapEnd = Clock::now() + profile.readInterval;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // End of file, EIO or a hang-up: the port has gone away.
        lostError = n < 0 ? errno : EIO;
        break;
    }
    return got;
}

std::size_t SerialLink::Write(std::span<const std::uint8_t> bytes, Deadline deadline,
                              std::stop_token stop) {
    if (!port) return 0;
    const auto start = Clock::now();
    const Deadline end = std::min(deadline, profile.WriteEnd(start, bytes.size()));
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop.stop_requested()) {
        const ssize_t n = ::write(port->portHandle, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lostError = errno;
            break;
        }
        if (end != kNoDeadline && Clock::now() >= end) break;
        // The driver's queue is full (or CTS is off): wait until it takes more.
        pollfd fds[1] = {{port->portHandle, POLLOUT, 0}};
        const int timeout = end == kNoDeadline ? 100 : std::min(PollTimeout(end), 100);
        if (poll(fds, 1, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            lostError = EIO;
            break;
        }
    }
    return sent;
}

std::string SystemErrorText(int code) {
    return std::strerror(code);
}

std::optional<std::string> PortGroupToJoin(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || status.st_gid == 0) return std::nullopt;
    if (getegid() == status.st_gid) return std::nullopt;
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (std::find(groups.begin(), groups.end(), status.st_gid) != groups.end()) return std::nullopt;
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    if (getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return std::string(found->gr_name);
}

std::vector<std::string> DefaultPortList() {
    std::vector<std::string> ports;
    for (const char* prefix : {"ttyACM", "ttyUSB"}) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(prefix)) names.push_back(name);
        }
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return DeviceNumber(a) < DeviceNumber(b);
        });
        for (const auto& name : names)
            ports.push_back("/dev/" + name);
    }
    if (ports.size() > kMaxPorts) ports.resize(kMaxPorts);
    return ports;
}

}  // namespace orla
