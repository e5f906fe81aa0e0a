#include "update/adapter_search.h"

#include "hci/commands.h"

namespace orla {

std::string DescribeOpenFailure(const std::string& path, OpenError error, int systemError) {
    const std::string what = "cannot open " + path + ": ";
    switch (error) {
        case OpenError::PermissionDenied:
            return what +
                   "permission denied - add your user to the dialout group "
                   "(sudo usermod -aG dialout $USER), then log in again";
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

int FindAdapterPort(SerialLink& link, const std::vector<std::string>& ports,
                    const OpenFailureReport& report, const hci::Bounds& bounds,
                    const hci::PacketTap& tap) {
    hci::EventBuffer probeEvent;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        link.SetDevicePath(ports[i]);
        if (!link.OpenPort(ProbeProfile)) {
            if (report) report(ports[i], link.LastOpenError(), link.LastSystemError());
            continue;
        }
        hci::Channel channel{link, bounds, {}, tap};
        const int result = hci::SendAndWaitStatus(channel, probeEvent, hci::GapDeviceInit());
        link.ClosePort();
        if (result == hci::kWaitOk) return static_cast<int>(i + 1);
    }
    return 0;
}

}  // namespace orla
