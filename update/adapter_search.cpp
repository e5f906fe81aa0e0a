#include "update/adapter_search.h"

#include <string_view>

#include "hci/commands.h"
#include "update/hex_text.h"

namespace orla {

namespace {

// Windows names a port "\\.\COM3" for CreateFileW; its user knows it as COM3.
constexpr std::string_view kWin32DevicePrefix = "\\\\.\\";

std::string PortName(const std::string& path) {
    return path.starts_with(kWin32DevicePrefix) ? path.substr(kWin32DevicePrefix.size()) : path;
}

// Why a port would not open, with the fix where the user can make one.
std::string WhyNotOpened(const std::string& path, OpenError error, int systemError) {
    switch (error) {
        case OpenError::PermissionDenied:
            // The group hint only where joining the group would open the port.
            if (const auto group = PortGroupToJoin(path)) {
                return "permission denied - add your user to the " + *group +
                       " group (sudo usermod -aG " + *group + " $USER), then log in again";
            }
            return "permission denied";
        case OpenError::Busy:
            return "in use by another program";
        case OpenError::NotFound:
            return "no such device";
        case OpenError::NotASerialPort:
            return "not a serial port";
        default:
            return SystemErrorText(systemError);
    }
}

// Absent default ports are the normal case, not worth a word.
bool WorthNaming(const ProbedPort& port, bool named) {
    return named || port.answer != ProbedPort::Answer::NotOpened ||
           port.openError != OpenError::NotFound;
}

// What each port worth naming said, joined by `separator`; empty where none is worth it. Appended
// piece by piece: `"" + std::string(...)` in a loop draws a false -Wrestrict from GCC 12.
std::string DescribeWorthNaming(const std::vector<ProbedPort>& tried, bool named,
                                std::string_view separator) {
    std::string joined;
    for (const ProbedPort& port : tried) {
        if (!WorthNaming(port, named)) continue;
        if (!joined.empty()) joined += separator;
        joined += DescribeProbedPort(port);
    }
    return joined;
}

}  // namespace

std::string DescribeOpenFailure(const std::string& path, OpenError error, int systemError) {
    return "cannot open " + path + ": " + WhyNotOpened(path, error, systemError);
}

std::string DescribeProbedPort(const ProbedPort& port) {
    std::string what;
    switch (port.answer) {
        case ProbedPort::Answer::NotOpened:
            // A port that is there but taken, or not a serial port, is in that state; one that
            // failed otherwise says why as an open failure does.
            if (port.openError == OpenError::NotFound) {
                what = "does not exist";
            } else if (port.openError == OpenError::Busy ||
                       port.openError == OpenError::NotASerialPort) {
                what = "is " + WhyNotOpened(port.path, port.openError, port.systemError);
            } else {
                what = "could not be opened: " +
                       WhyNotOpened(port.path, port.openError, port.systemError);
            }
            break;
        case ProbedPort::Answer::Silent:
            what = "did not answer";
            break;
        case ProbedPort::Answer::Refused:
            what = "refused the adapter's init (status " + HexByte(port.status) + ")";
            break;
        case ProbedPort::Answer::Other:
            what = "answered, but not as the adapter";
            break;
        case ProbedPort::Answer::Adapter:
            what = "is the adapter";
            break;
    }
    return PortName(port.path) + " " + what;
}

std::string DescribeTriedPorts(const std::vector<ProbedPort>& tried, bool named) {
    const std::string lines = DescribeWorthNaming(tried, named, "\n");
    return lines.empty() ? "No serial port exists; is the adapter plugged in?" : lines;
}

std::string DescribeNoAdapter(const std::vector<ProbedPort>& tried, bool named) {
    const std::string next = "plug the adapter in, or name its port with --port PATH";
    const std::string said = DescribeWorthNaming(tried, named, ", ");
    if (!said.empty()) return "no adapter found: " + said + "; " + next;
    if (named) return "no adapter found: none of the ports named exists; " + next;
    return "no adapter found: no serial port exists (looked for /dev/ttyACM* and /dev/ttyUSB* on "
           "Linux, COM1 to COM" +
           std::to_string(kLastComPort) + " on Windows); " + next;
}

namespace {

// Opens the port with the probe profile and sends GAP_DeviceInit; the port is closed again.
ProbedPort ProbePort(SerialLink& link, const std::string& path, const OpenFailureReport& report,
                     const hci::Bounds& bounds, const hci::PacketTap& tap) {
    ProbedPort port{path};
    link.SetDevicePath(path);
    if (!link.OpenPort(ProbeProfile)) {
        if (report) report(path, link.LastOpenError(), link.LastSystemError());
        port.openError = link.LastOpenError();
        port.systemError = link.LastSystemError();
        return port;
    }
    hci::EventBuffer probeEvent;
    hci::Channel channel{link, bounds, {}, tap};
    int dropped = 0;
    const hci::WaitResult result =
        hci::SendAndWaitStatus(channel, probeEvent, hci::GapDeviceInit(),
                               [&dropped](const hci::EventBuffer&) { ++dropped; });
    link.ClosePort();
    switch (result) {
        case hci::WaitResult::Ok:
            port.answer = ProbedPort::Answer::Adapter;
            break;
        case hci::WaitResult::StatusFailed:
            port.answer = ProbedPort::Answer::Refused;
            port.status = probeEvent.Status().value_or(0);
            break;
        case hci::WaitResult::PayloadShort:
            port.answer = ProbedPort::Answer::Other;
            break;
        default:
            port.answer = dropped > 0 ? ProbedPort::Answer::Other : ProbedPort::Answer::Silent;
            break;
    }
    return port;
}

}  // namespace

int FindAdapterPort(SerialLink& link, const std::vector<std::string>& ports,
                    const OpenFailureReport& report, const hci::Bounds& bounds,
                    const hci::PacketTap& tap, const ProbeReport& probed) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const ProbedPort port = ProbePort(link, ports[i], report, bounds, tap);
        if (probed) probed(port);
        if (port.answer == ProbedPort::Answer::Adapter) return static_cast<int>(i + 1);
    }
    return 0;
}

std::vector<std::string> FindAdapterPorts(SerialLink& link, const std::vector<std::string>& ports,
                                          const OpenFailureReport& report,
                                          const hci::Bounds& bounds, const ProbeReport& probed) {
    std::vector<std::string> found;
    for (const std::string& path : ports) {
        const ProbedPort port = ProbePort(link, path, report, bounds, {});
        if (probed) probed(port);
        if (port.answer == ProbedPort::Answer::Adapter) found.push_back(path);
    }
    return found;
}

}  // namespace orla
