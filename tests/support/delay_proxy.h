// A TCP proxy on a free port of 127.0.0.1 that hands every byte on to a server after a delay in
// each direction, as a slow link between a station and its database does: a round trip costs
// twice the delay. Its threads and sockets end with the object.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <string>
#include <thread>
#include <utility>

namespace orla::test {

// Carries each accepted connection on two Pump threads, one per direction, each holding its own
// queue of chunks stamped with the time they fall due. The acceptor thread opens the matching
// connection to the server and starts both pumps. Pumps only shut sockets down; descriptors that
// reached them are closed in the destructor after every thread is joined, so no number can be
// reused while a pump still holds it.
class DelayProxy {
  public:
    DelayProxy(int serverPort, std::chrono::milliseconds oneWay)
        : server(serverPort), delay(oneWay) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        // Binding to port 0 lets the kernel choose; getsockname then reads the choice back into
        // `address`. On failure `port` stays 0 and no thread starts.
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] { Accept(); });
    }
    ~DelayProxy() {
        stopping = true;
        // The acceptor goes first because it alone adds to `pumps` and `sockets`; once it is
        // joined, both lists stand still for the loops below.
        if (acceptor.joinable()) acceptor.join();
        for (auto& pump : pumps)
            pump.join();
        if (listener >= 0) close(listener);
        for (const int fd : sockets)
            close(fd);
    }
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // 0 when the proxy could not listen.
    int Port() const { return port; }

  private:
    using Clock = std::chrono::steady_clock;
    // The longest a pump sleeps in poll, and so about how late an idle one notices `stopping`.
    static constexpr int kPollMs = 1;

    static sockaddr_in Loopback(int onPort) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(onPort));
        return address;
    }

    void Accept() {
        while (!stopping) {
            pollfd waiting{listener, POLLIN, 0};
            // The timeout brings the loop back to `stopping` at least every 50 ms while no client
            // comes.
            if (poll(&waiting, 1, 50) <= 0) continue;
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = Loopback(server);
            if (upstream < 0 || connect(upstream, reinterpret_cast<const sockaddr*>(&address),
                                        sizeof address) != 0) {
                // No pump knows this client yet, so it is closed here and never enters `sockets`.
                close(client);
                if (upstream >= 0) close(upstream);
                continue;
            }
            sockets.push_back(client);
            sockets.push_back(upstream);
            pumps.emplace_back([this, client, upstream] { Pump(client, upstream); });
            pumps.emplace_back([this, client, upstream] { Pump(upstream, client); });
        }
    }

    // Bytes read from `from` are written to `to` once the delay has passed since they came; an
    // end of either side ends both.
    void Pump(int from, int to) {
        std::deque<std::pair<Clock::time_point, std::string>> due;
        bool open = true;
        while (!stopping && (open || !due.empty())) {
            int wait = kPollMs;
            if (!due.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    due.front().first - Clock::now());
                // Under 1 ms left truncates to 0, so the loop spins up to the due time instead of
                // sleeping past it.
                wait = static_cast<int>(
                    std::max<long long>(0, std::min<long long>(left.count(), kPollMs)));
            }
            // After the end of input, poll asks for no events and serves as the timer while the
            // queue drains.
            pollfd reading{from, static_cast<short>(open ? POLLIN : 0), 0};
            if (poll(&reading, 1, wait) > 0 && (reading.revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[65536];
                const ssize_t got = read(from, buffer, sizeof buffer);
                if (got <= 0) {
                    open = false;
                } else {
                    // Stamped on arrival, so waits overlap: with a 20 ms delay, chunks read at 0
                    // and 5 ms leave at 20 and 25 ms.
                    due.emplace_back(Clock::now() + delay,
                                     std::string(buffer, static_cast<std::size_t>(got)));
                }
            }
            while (!due.empty() && due.front().first <= Clock::now()) {
                const std::string& bytes = due.front().second;
                for (std::size_t done = 0; done < bytes.size();) {
                    const ssize_t put =
                        send(to, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                    // MSG_NOSIGNAL turns a vanished receiver into an error instead of a SIGPIPE
                    // that would kill the test. Shutting `from` both ways also ends the opposite
                    // pump, which writes to it.
                    if (put <= 0) return (void)shutdown(from, SHUT_RDWR);
                    done += static_cast<std::size_t>(put);
                }
                due.pop_front();
            }
        }
        // Closes only the sending half, so replies still queued the other way can arrive.
        shutdown(to, SHUT_WR);
    }

    const int server;
    const std::chrono::milliseconds delay;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    // Written by the acceptor alone, read once it is joined.
    std::list<std::thread> pumps;
    std::list<int> sockets;
};

}  // namespace orla::test
