/*
 * Serves the simulated adapter on a pseudo-terminal from one background thread. Start opens the
 * terminal and a wake pipe, then launches Serve, which alternates between Exchange, where bytes
 * move and the adapter advances under the mutex, and a poll without the mutex. Calls from other
 * threads reach the adapter under the same mutex and write to the pipe to cut the poll short. Stop
 * joins the thread, after which the descriptors can be closed.
 */
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orla::sim {

namespace {

constexpr std::size_t kChunk = 4096;
// A USB serial adapter hands bytes over in 1 ms frames, so waking more often gains nothing.
constexpr std::chrono::milliseconds kUsbFrame{1};

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    // Marks it closed, so that a second call does nothing.
    fd = -1;
}

timespec Timeout(Clock::duration left) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::max(left, Clock::duration::zero()))
                        .count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

PtyServer::PtyServer(Scenario scenario) : adapter(std::move(scenario), Clock::now()) {}

PtyServer::~PtyServer() {
    // The thread must be joined first, since it uses the descriptors closed below.
    Stop();
    CloseTerminal();
    CloseFd(wakeRead);
    CloseFd(wakeWrite);
}

bool PtyServer::Start() {
    const auto fail = [this] {
        // Saved first, because the closes that follow may change errno.
        lastError = errno;
        CloseTerminal();
        return false;
    };
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0 || fcntl(master, F_SETFL, O_NONBLOCK) != 0)
        return fail();
    slavePath = name;
    // Stays open beside the host's own descriptor: with no slave open, the master would report a
    // hangup whenever the host closes its end.
    keeper = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (keeper < 0 || tcgetattr(keeper, &settings) != 0) return fail();
    // Raw bytes both ways from the start: no echo, no line editing, no CR/LF translation.
    cfmakeraw(&settings);
    cfsetispeed(&settings, B57600);
    cfsetospeed(&settings, B57600);
    int wake[2];
    // The pipe is non-blocking, so Serve's drain loop ends once it is empty and Wake does not
    // stall when it is full.
    if (tcsetattr(keeper, TCSANOW, &settings) != 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail();
    wakeRead = wake[0];
    wakeWrite = wake[1];
    thread = std::jthread([this](std::stop_token stop) { Serve(stop); });
    return true;
}

void PtyServer::Stop() {
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
}

void PtyServer::Vanish() {
    std::unique_lock lock(mutex);
    vanishRequested = true;
    // With no thread to run Exchange, the work is done here.
    if (!thread.joinable()) {
        adapter.Vanish();
        CloseTerminal();
        return;
    }
    Wake();
    // The port is gone when this returns, so that a test's next open already fails.
    finished.wait_for(lock, std::chrono::seconds(2), [this] { return adapter.Vanished(); });
}

Records PtyServer::GetRecords() const {
    std::lock_guard lock(mutex);
    return adapter.GetRecords();
}

// False means that a stop, the deadline or a vanished port ended the wait before the finish
// command.
bool PtyServer::WaitForFinish(std::stop_token stop, Deadline deadline) {
    std::unique_lock lock(mutex);
    // A vanished port will never see the finish command.
    const auto over = [this] { return adapter.Finished() || adapter.Vanished(); };
    if (deadline == kNoDeadline) {
        finished.wait(lock, stop, over);
    } else {
        finished.wait_until(lock, stop, deadline, over);
    }
    return adapter.Finished();
}

void PtyServer::Wake() const {
    const char byte = 1;
    // A full pipe refuses the byte, but the bytes already in it wake the poll.
    [[maybe_unused]] const auto ignored = write(wakeWrite, &byte, 1);
}

void PtyServer::CloseTerminal() {
    CloseFd(master);
    CloseFd(keeper);
}

void PtyServer::Serve(std::stop_token stop) {
    std::stop_callback wakeOnStop(stop, [this] { Wake(); });
    std::vector<std::uint8_t> unsent;
    bool readable = false;
    while (!stop.stop_requested()) {
        const auto wake = Exchange(readable, unsent);
        // The master only changes on this thread, so it is read here without the lock.
        const short events = static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT));
        // POLLOUT is asked for only with bytes left over, as a writable master would otherwise end
        // the poll at once. After a vanish master is -1, which ppoll ignores, so the pipe alone
        // wakes the thread.
        pollfd fds[2] = {{wakeRead, POLLIN, 0}, {master, events, 0}};
        timespec timeout{};
        // An overdue time still waits 1 ms; with no time at all, the poll has no timeout.
        if (wake) timeout = Timeout(std::max<Clock::duration>(*wake - Clock::now(), kUsbFrame));
        if (ppoll(fds, 2, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        readable = (fds[1].revents & POLLIN) != 0;
    }
}

std::optional<Clock::time_point> PtyServer::Exchange(bool readable,
                                                     std::vector<std::uint8_t>& unsent) {
    std::lock_guard lock(mutex);
    if (readable && master >= 0) {
        std::uint8_t buffer[kChunk];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) adapter.Receive(std::span(buffer, static_cast<std::size_t>(n)), Clock::now());
    }
    if (vanishRequested) adapter.Vanish();
    if (adapter.Vanished()) {
        CloseTerminal();
        unsent.clear();
        finished.notify_all();
        return std::nullopt;
    }
    const auto now = Clock::now();
    adapter.Advance(now);
    // New output is taken only once the old has gone out, which keeps the bytes in order.
    if (unsent.empty()) {
        unsent.resize(kChunk);
        unsent.resize(adapter.TakeOutput(unsent, now));
    }
    if (!unsent.empty()) {
        // The host's input queue may be full; what does not fit waits for POLLOUT.
        const ssize_t n = write(master, unsent.data(), unsent.size());
        if (n > 0) unsent.erase(unsent.begin(), unsent.begin() + n);
    }
    if (adapter.Finished()) finished.notify_all();
    auto wake = adapter.NextAction();
    const auto output = adapter.NextOutput();
    // With bytes unsent, POLLOUT is the thing to wait for; counting output already due would wake
    // the loop every frame while the host reads nothing.
    if (unsent.empty() && output && (!wake || *output < *wake)) wake = output;
    return wake;
}

}  // namespace orla::sim
