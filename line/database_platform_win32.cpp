// winsock2.h brings windows.h, after its own declarations.
#include <winsock2.h>

#include "line/database_platform.h"
#include "link/wide_text_win32.h"

namespace orla::line {

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer's size with the terminator and comes back as the length without it,
    // which the wstring below takes.
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) return {};
    return Narrow(std::wstring(name, length));
}

namespace {

bool WaitFor(int socket, SHORT events, std::chrono::milliseconds within) {
    WSAPOLLFD watched{};
    watched.fd = static_cast<SOCKET>(socket);
    watched.events = events;
    // A timeout gives 0 and a failure SOCKET_ERROR, which is -1, so both are false; a hang-up
    // counts as ready.
    return WSAPoll(&watched, 1, static_cast<INT>(within.count())) > 0;
}

}  // namespace

bool WaitReadable(int socket, std::chrono::milliseconds within) {
    return WaitFor(socket, POLLRDNORM, within);
}

bool WaitWritable(int socket, std::chrono::milliseconds within) {
    return WaitFor(socket, POLLWRNORM, within);
}

}  // namespace orla::line
