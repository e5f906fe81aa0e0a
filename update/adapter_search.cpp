#include "update/adapter_search.h"

#include "hci/commands.h"

namespace orla {

int FindAdapterPort(SerialLink& link, const std::vector<std::string>& ports,
                    const OpenFailureReport& report, const hci::Bounds& bounds) {
    hci::EventBuffer probeEvent;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        link.SetDevicePath(ports[i]);
        if (!link.OpenPort(ProbeProfile)) {
            if (report) report(ports[i], link.LastOpenError(), link.LastSystemError());
            continue;
        }
        hci::Channel channel{link, bounds};
        hci::SendCommand(channel, hci::GapDeviceInit());
        const int result = hci::WaitCommandStatus(channel, probeEvent, hci::kGapDeviceInit);
        link.ClosePort();
        if (result == hci::kWaitOk) return static_cast<int>(i + 1);
    }
    return 0;
}

}  // namespace orla
