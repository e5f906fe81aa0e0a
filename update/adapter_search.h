// The start-up search for the update adapter: each port in turn is opened with the probe
// profile and sent GAP_DeviceInit; the first that accepts it is the adapter's (or, on a bench of
// several adapters, every one that accepts it).
#pragma once

#include <cstdint>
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

// What the search found on one port it tried.
struct ProbedPort {
    enum class Answer {
        NotOpened,  // see openError
        Silent,     // nothing that could be read as an event
        Refused,    // a command status for GAP_DeviceInit with a non-zero status
        Other,      // events or broken answers, but no command status for GAP_DeviceInit
        Adapter,    // accepted GAP_DeviceInit
    };
    std::string path;
    Answer answer = Answer::NotOpened;
    OpenError openError = OpenError::None;
    std::uint8_t status = 0;  // of a refusal
    int systemError = 0;      // with openError
};
using ProbeReport = std::function<void(const ProbedPort&)>;

// What the search heard from one port, in words, the port named as its user knows it: "COM3 is
// in use by another program", "/dev/ttyACM1 did not answer".
std::string DescribeProbedPort(const ProbedPort& port);

// For the no-adapter message box: each port tried, one a line, as DescribeProbedPort says it, or
// one line saying that no serial port exists. Ports that do not exist are left out unless the
// user named them.
std::string DescribeTriedPorts(const std::vector<ProbedPort>& tried, bool named);

// One line for the person when no adapter was found: which ports were tried and what each said,
// or that none exists and where the search looked (`named`: the user named the ports), and what
// to do next.
std::string DescribeNoAdapter(const std::vector<ProbedPort>& tried, bool named);

// Tries ports[0] as port 1, ports[1] as port 2, and so on. Returns the number of the first port
// whose device accepted GAP_DeviceInit, leaving its path in the link, or 0 when none did. The
// port is closed on return either way. `probed` hears of every port tried.
int FindAdapterPort(SerialLink& link, const std::vector<std::string>& ports,
                    const OpenFailureReport& report = {},
                    const hci::Bounds& bounds = hci::kProbeBounds, const hci::PacketTap& tap = {},
                    const ProbeReport& probed = {});

// Tries every port in turn and returns, in the same order, those whose device accepted
// GAP_DeviceInit. Each port is closed again. `link` is left on the last port tried.
std::vector<std::string> FindAdapterPorts(SerialLink& link, const std::vector<std::string>& ports,
                                          const OpenFailureReport& report = {},
                                          const hci::Bounds& bounds = hci::kProbeBounds,
                                          const ProbeReport& probed = {});

}  // namespace orla
