// Win32 backend of SerialLink: the COM port opened exclusively, a DCB for 57600 8N1 with the
// CTS handshake, and blocking ReadFile/WriteFile under COMMTIMEOUTS. Every wait is cut into
// short slices whose total time-out the driver enforces, so a deadline or a stop request ends a
// read or write even when the adapter has gone silent or been unplugged.
#include <windows.h>

#include <algorithm>

#include "link/serial_link.h"
#include "link/wide_text_win32.h"

namespace orla {

struct SerialLink::Port {
    HANDLE portHandle = INVALID_HANDLE_VALUE;
    DCB portSettings{};
    // What the driver holds now, so a slice that needs the same time-outs skips the call.
    COMMTIMEOUTS timeouts{};

    ~Port() {
        if (portHandle == INVALID_HANDLE_VALUE) return;
        // Bytes a stalled adapter never took are worthless once the run is over, and must not
        // hold the close.
        PurgeComm(portHandle, PURGE_TXABORT | PURGE_TXCLEAR);
        CloseHandle(portHandle);
    }
};

namespace {

// The longest a single ReadFile or WriteFile blocks: how late a stop request may be noticed.
constexpr auto kSlice = std::chrono::milliseconds(100);
// A slice that ends this much before its total time-out ended on the gap between bytes; one
// closer to it may be the driver's timer firing a tick early, so it is taken as the total.
constexpr auto kTimerSlack = std::chrono::milliseconds(16);
// Characters the driver needs even with XON/XOFF off: it refuses a DCB where the two are equal.
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

OpenError ClassifyOpenError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return OpenError::NotFound;
        // Windows answers "access denied" for a COM port that another program holds open.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return OpenError::Busy;
        default:
            return OpenError::Other;
    }
}

// The fields the profile names, and for the rest what a USB serial adapter with a CTS
// handshake wants:
//   DTR on (fDtrControl ENABLE): USB CDC adapters start talking only once a host asserts DTR;
//   RTS handshake (fRtsControl HANDSHAKE): we throttle the adapter as it throttles us, the
//     same pair the Linux build sets with CRTSCTS; XonLim and XoffLim, a quarter of the
//     queue, then steer RTS;
//   DSR sensitivity off: the adapter does not drive DSR;
//   XON/XOFF off both ways (fOutX, fInX), continue after XOFF on (fTXContinueOnXoff, moot);
//   no error, end-of-file or event character, no null stripping (fNull): HCI is binary and
//     0x00 is an ordinary byte;
//   abort on error off (fAbortOnError): a framing error must not stall I/O until someone
//     calls ClearCommError.
DCB MakePortSettings(const PortProfile& profile) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    settings.BaudRate = profile.baudRate;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = TRUE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fTXContinueOnXoff = TRUE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fRtsControl = RTS_CONTROL_HANDSHAKE;
    settings.fAbortOnError = FALSE;
    settings.XonLim = static_cast<WORD>(profile.queueSize / 4);
    settings.XoffLim = static_cast<WORD>(profile.queueSize / 4);
    settings.XonChar = kXon;
    settings.XoffChar = kXoff;
    return settings;
}

DWORD Milliseconds(std::chrono::milliseconds value) {
    return static_cast<DWORD>(value.count());
}

COMMTIMEOUTS MakeTimeouts(const PortProfile& profile) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = Milliseconds(profile.readInterval);
    timeouts.ReadTotalTimeoutMultiplier = Milliseconds(profile.readTotalMultiplier);
    timeouts.ReadTotalTimeoutConstant = Milliseconds(profile.readTotalConstant);
    timeouts.WriteTotalTimeoutMultiplier = Milliseconds(profile.writeTotalMultiplier);
    timeouts.WriteTotalTimeoutConstant = Milliseconds(profile.writeTotalConstant);
    return timeouts;
}

// The total time-out of the next slice: never 0, which the driver reads as "no limit", and
// rounded up so that a wait never ends before its deadline.
std::chrono::milliseconds SliceLength(Deadline until, Clock::time_point now) {
    if (until == kNoDeadline) return kSlice;
    return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(until - now),
                      std::chrono::milliseconds(1), kSlice);
}

void ApplyTimeouts(HANDLE handle, COMMTIMEOUTS& current, COMMTIMEOUTS wanted) {
    if (wanted.ReadIntervalTimeout == current.ReadIntervalTimeout &&
        wanted.ReadTotalTimeoutMultiplier == current.ReadTotalTimeoutMultiplier &&
        wanted.ReadTotalTimeoutConstant == current.ReadTotalTimeoutConstant &&
        wanted.WriteTotalTimeoutMultiplier == current.WriteTotalTimeoutMultiplier &&
        wanted.WriteTotalTimeoutConstant == current.WriteTotalTimeoutConstant) {
        return;
    }
    SetCommTimeouts(handle, &wanted);
    current = wanted;
}

// A port whose device was unplugged still lets ReadFile time out quietly, but no longer answers
// for its error state: 0 while it is there, else the system's error code.
int PortGoneError(HANDLE handle) {
    DWORD errors = 0;
    if (ClearCommError(handle, &errors, nullptr)) return 0;
    return static_cast<int>(GetLastError());
}

DWORD Count(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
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

    const HANDLE handle = CreateFileW(Widen(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        lastSystemError = static_cast<int>(error);
        lastOpenError = ClassifyOpenError(error);
        return false;
    }
    auto opened = std::make_unique<Port>();
    opened->portHandle = handle;
    // A file or a disk (\\.\PhysicalDrive1) opens just as well, and must never receive the
    // adapter's commands: only a character device that has a port state is a serial port.
    DCB current{};
    current.DCBlength = sizeof current;
    const bool character = GetFileType(handle) == FILE_TYPE_CHAR;
    if (!character || !GetCommState(handle, &current)) {
        lastSystemError = static_cast<int>(character ? GetLastError() : ERROR_INVALID_FUNCTION);
        lastOpenError = OpenError::NotASerialPort;
        return false;
    }
    // A driver that refuses a setting leaves the port as it was; the port is still usable.
    opened->portSettings = MakePortSettings(newProfile);
    SetCommState(handle, &opened->portSettings);
    SetupComm(handle, Count(newProfile.queueSize), Count(newProfile.queueSize));
    // Whatever the adapter said before this moment belongs to no one.
    PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    opened->timeouts = MakeTimeouts(newProfile);
    SetCommTimeouts(handle, &opened->timeouts);
    profile = newProfile;
    port = std::move(opened);
    return true;
}

void SerialLink::ClosePort() {
    port.reset();
}

void SerialLink::DiscardInput() {
    if (port) PurgeComm(port->portHandle, PURGE_RXCLEAR);
}

std::size_t SerialLink::Read(std::span<std::uint8_t> buffer, Deadline deadline,
                             std::stop_token stop) {
    if (!port || buffer.empty()) return 0;
    const Deadline end = std::min(deadline, profile.ReadEnd(Clock::now(), buffer.size()));
    // The driver times the gap between bytes only within one ReadFile; across slices it is
    // kept here, from the end of the slice that last brought bytes, so it never ends early.
    Deadline gapEnd = kNoDeadline;
    COMMTIMEOUTS timeouts = port->timeouts;
    timeouts.ReadIntervalTimeout = Milliseconds(profile.readInterval);
    timeouts.ReadTotalTimeoutMultiplier = 0;
    std::size_t got = 0;
    while (got < buffer.size() && !stop.stop_requested()) {
        const Deadline until = std::min(end, gapEnd);
        const auto sliceStart = Clock::now();
        if (until != kNoDeadline && sliceStart >= until) break;
        const auto slice = SliceLength(until, sliceStart);
        timeouts.ReadTotalTimeoutConstant = Milliseconds(slice);
        ApplyTimeouts(port->portHandle, port->timeouts, timeouts);
        DWORD arrived = 0;
        const BOOL ok = ReadFile(port->portHandle, buffer.data() + got, Count(buffer.size() - got),
                                 &arrived, nullptr);
        got += arrived;
        // A failed read, or a silent slice on a port that is no longer there: it has gone away.
        if (!ok) {
            lostError = static_cast<int>(GetLastError());
            break;
        }
        if (arrived == 0) {
            lostError = PortGoneError(port->portHandle);
            if (lostError != 0) break;
        }
        if (arrived == 0 || profile.readInterval.count() == 0) continue;
        const auto now = Clock::now();
        if (got < buffer.size() && now - sliceStart + kTimerSlack < slice) break;
        gapEnd = now + profile.readInterval;
    }
    return got;
}

std::size_t SerialLink::Write(std::span<const std::uint8_t> bytes, Deadline deadline,
                              std::stop_token stop) {
    if (!port) return 0;
    const Deadline end = std::min(deadline, profile.WriteEnd(Clock::now(), bytes.size()));
    COMMTIMEOUTS timeouts = port->timeouts;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop.stop_requested()) {
        const auto now = Clock::now();
        if (end != kNoDeadline && now >= end) break;
        timeouts.WriteTotalTimeoutConstant = Milliseconds(SliceLength(end, now));
        ApplyTimeouts(port->portHandle, port->timeouts, timeouts);
        DWORD written = 0;
        // With CTS held off the driver keeps the bytes until the slice's time-out.
        const BOOL ok = WriteFile(port->portHandle, bytes.data() + sent, Count(bytes.size() - sent),
                                  &written, nullptr);
        sent += written;
        if (!ok) {
            lostError = static_cast<int>(GetLastError());
            break;
        }
    }
    return sent;
}

std::string SystemErrorText(int code) {
    char text[256] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string message(text, length);
    // The system ends its messages with a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

// Access to a COM port is not granted by group membership.
std::optional<std::string> PortGroupToJoin(const std::string&) {
    return std::nullopt;
}

std::vector<std::string> DefaultPortList() {
    std::vector<std::string> ports;
    for (int n = 1; n <= kLastComPort; ++n)
        ports.push_back(ComDevicePath(n));
    return ports;
}

}  // namespace orla
