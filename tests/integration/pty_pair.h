// A pseudo-terminal whose slave stands in for the adapter's serial port; the test plays the
// adapter on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orla::test {

class PtyPair {
  public:
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slavePath = ptsname(master);
        // Holding the slave open keeps the master usable while the port under test is closed.
        keeper = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        tcgetattr(keeper, &settings);
        cfmakeraw(&settings);
        tcsetattr(keeper, TCSANOW, &settings);
    }
    ~PtyPair() {
        CloseMaster();
        if (keeper >= 0)
            close(keeper);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlavePath() const { return slavePath; }

    void Send(const std::vector<std::uint8_t>& bytes) const {
        [[maybe_unused]] auto n = write(master, bytes.data(), bytes.size());
    }
    // Everything the port wrote within the given time.
    std::vector<std::uint8_t> Receive(std::chrono::milliseconds within) const {
        std::vector<std::uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 10) <= 0 || !(fd.revents & POLLIN))
                continue;
            std::uint8_t buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    // The adapter is unplugged.
    void CloseMaster() {
        if (master >= 0)
            close(master);
        master = -1;
        if (keeper >= 0)
            close(keeper);
        keeper = -1;
    }

  private:
    int master = -1;
    int keeper = -1;
    std::string slavePath;
};

}  // namespace orla::test
