// The start-up search for the update adapter: each port in turn is opened with the probe
// profile and sent GAP_DeviceInit; the first that accepts it is the adapter's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hci/waits.h"
#include "link/serial_link.h"

namespace orla {

// Told of every port that would not open, so that a front end can name the cause and the fix.
using OpenFailureReport =
    std::function<void(const std::string& path, OpenError error, int systemError)>;

// "cannot open PATH: why", with the fix where the user can make one.
std::string DescribeOpenFailure(const std::string& path, OpenError error, int systemError);

// Tries ports[0] as port 1, ports[1] as port 2, and so on. Returns the number of the first port
// whose device accepted GAP_DeviceInit, leaving its path in the link, or 0 when none did. The
// port is closed on return either way.
int FindAdapterPort(SerialLink& link, const std::vector<std::string>& ports,
                    const OpenFailureReport& report = {},
                    const hci::Bounds& bounds = hci::kProbeBounds, const hci::PacketTap& tap = {});

}  // namespace orla
