// winsock2.h brings windows.h, after its own declarations.
#include <winsock2.h>

#include "line/database_platform.h"
#include "link/wide_text_win32.h"

namespace orla::line {

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) return {};
    return Narrow(std::wstring(name, length));
}

bool WaitReadable(int socket, std::chrono::milliseconds within) {
    WSAPOLLFD watched{};
    watched.fd = static_cast<SOCKET>(socket);
    watched.events = POLLRDNORM;
    return WSAPoll(&watched, 1, static_cast<INT>(within.count())) > 0;
}

}  // namespace orla::line
