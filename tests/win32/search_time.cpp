// Times the adapter search over the default ports, COM1 to COM256, and prints what it tried:
// scripts/test-windows runs it where no port exists, to show that absent ports cost nothing.
#include <chrono>
#include <cstdio>

#include "link/serial_link.h"
#include "update/adapter_search.h"

int main() {
    orla::SerialLink link;
    const auto ports = orla::DefaultPortList();
    int tried = 0;
    const auto start = std::chrono::steady_clock::now();
    const int found = orla::FindAdapterPort(link, ports, {}, orla::hci::kProbeBounds, {},
                                            [&tried](const orla::ProbedPort&) { ++tried; });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%d ports, %s to %s, tried in %.3f s; adapter on port %d\n", tried,
                ports.front().c_str(), ports.back().c_str(), took.count(), found);
    return 0;
}
