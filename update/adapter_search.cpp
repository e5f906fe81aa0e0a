#include "update/adapter_search.h"

#include "hci/commands.h"
#include "update/explain.h"

namespace orla {

std::string DescribeOpenFailure(const std::string& path, OpenError error, int systemError) {
    const std::string what = "cannot open " + path + ": ";
    switch (error) {
        case OpenError::PermissionDenied:
            // The group hint only where joining the group would open the port.
            if (const auto group = PortGroupToJoin(path)) {
                return what + "permission denied - add your user to the " + *group +
                       " group (sudo usermod -aG " + *group + " $USER), then log in again";
            }
            return what + "permission denied";
        case OpenError::Busy:
            return what + "in use by another program";
        case OpenError::NotFound:
            return what + "no such device";
        case OpenError::NotASerialPort:
            return what + "not a serial port";
        default:
            return what + SystemErrorText(systemError);
    }
}

std::string DescribeNoAdapter(const std::vector<ProbedPort>& tried, bool named) {
    const std::string next = "plug the adapter in, or name its port with --port PATH";
    std::string said;
    for (const ProbedPort& port : tried) {
        std::string what;
        switch (port.answer) {
            case ProbedPort::Answer::NotOpened:
                // Absent default ports are the normal case, not worth a word.
                if (port.openError == OpenError::NotFound && !named) continue;
                what = port.openError == OpenError::NotFound ? "does not exist"
                                                             : "could not be opened";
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
        said += (said.empty() ? "" : ", ") + port.path + " " + what;
    }
    if (!said.empty()) return "no adapter found: " + said + "; " + next;
    if (named) return "no adapter found: none of the ports named exists; " + next;
    return "no adapter found: no serial port exists (looked for /dev/ttyACM* and /dev/ttyUSB* on "
           "Linux, COM1 to COM" +
           std::to_string(kLastComPort) + " on Windows); " + next;
}

int FindAdapterPort(SerialLink& link, const std::vector<std::string>& ports,
                    const OpenFailureReport& report, const hci::Bounds& bounds,
                    const hci::PacketTap& tap, const ProbeReport& probed) {
    hci::EventBuffer probeEvent;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        ProbedPort port{ports[i]};
        link.SetDevicePath(ports[i]);
        if (!link.OpenPort(ProbeProfile)) {
            if (report) report(ports[i], link.LastOpenError(), link.LastSystemError());
            port.openError = link.LastOpenError();
            if (probed) probed(port);
            continue;
        }
        hci::Channel channel{link, bounds, {}, tap};
        int dropped = 0;
        const int result =
            hci::SendAndWaitStatus(channel, probeEvent, hci::GapDeviceInit(),
                                   [&dropped](const hci::EventBuffer&) { ++dropped; });
        link.ClosePort();
        switch (result) {
            case hci::kWaitOk:
                port.answer = ProbedPort::Answer::Adapter;
                break;
            case hci::kWaitStatusFailed:
                port.answer = ProbedPort::Answer::Refused;
                port.status = probeEvent.Status().value_or(0);
                break;
            case hci::kWaitCommandPayloadShort:
                port.answer = ProbedPort::Answer::Other;
                break;
            default:
                port.answer = dropped > 0 ? ProbedPort::Answer::Other : ProbedPort::Answer::Silent;
                break;
        }
        if (probed) probed(port);
        if (result == hci::kWaitOk) return static_cast<int>(i + 1);
    }
    return 0;
}

}  // namespace orla
