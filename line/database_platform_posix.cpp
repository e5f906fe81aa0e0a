/*
 * Both waits share one poll loop, held to a steady-clock deadline so that signals cannot stretch
 * them.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "line/database_platform.h"

namespace orla::line {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, since gethostname may leave a name it cuts short unterminated.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

namespace {

bool WaitFor(int socket, short events, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast rounds toward zero: 0.4 ms past the deadline, left is 0 and poll still looks
        // once without blocking.
        if (left.count() < 0) return false;
        pollfd watched{socket, events, 0};
        const int ready = poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

bool WaitReadable(int socket, std::chrono::milliseconds within) {
    return WaitFor(socket, POLLIN, within);
}

bool WaitWritable(int socket, std::chrono::milliseconds within) {
    return WaitFor(socket, POLLOUT, within);
}

}  // namespace orla::line
