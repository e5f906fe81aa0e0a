// winsock2.h brings windows.h, after its own declarations.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "line/database_platform.h"
#include "link/serial_link.h"
#include "link/wide_text_win32.h"

namespace orla::line {

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) return {};
    return Narrow(std::wstring(name, length));
}

std::vector<std::string> HostAddresses(const std::string& host, std::string& why) {
    // Winsock works only once started; libpq starts it too, but only as it connects.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        why = "Windows Sockets did not start";
        return {};
    }
    ADDRINFOW wanted{};
    wanted.ai_family = AF_UNSPEC;
    wanted.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    if (GetAddrInfoW(Widen(host).c_str(), nullptr, &wanted, &found) != 0) {
        why = SystemErrorText(WSAGetLastError());
        return {};
    }
    std::vector<std::string> addresses;
    for (const ADDRINFOW* at = found; at != nullptr; at = at->ai_next) {
        wchar_t text[NI_MAXHOST];
        if (GetNameInfoW(at->ai_addr, static_cast<socklen_t>(at->ai_addrlen), text, NI_MAXHOST,
                         nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.push_back(Narrow(text));
        }
    }
    FreeAddrInfoW(found);
    if (addresses.empty()) why = "no address";
    return addresses;
}

bool WaitReadable(int socket, std::chrono::milliseconds within) {
    WSAPOLLFD watched{};
    watched.fd = static_cast<SOCKET>(socket);
    watched.events = POLLRDNORM;
    return WSAPoll(&watched, 1, static_cast<INT>(within.count())) > 0;
}

}  // namespace orla::line
