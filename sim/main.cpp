// orla-sim: the simulated wireless update adapter on a pseudo-terminal, for trying Orla and
// for tests without the hardware.
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/options.h"
#include "sim/pty_server.h"
#include "sim/records.h"

namespace {

// Usage errors, as sysexits.h names them.
constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;
// The host reads the finish command's status within milliseconds of its being sent.
constexpr auto kFinishGrace = std::chrono::seconds(1);

// Waits until a signal stops the run or the deadline passes.
void WaitForStop(std::stop_token stop, orla::Deadline deadline) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    const auto stopOnly = [] { return false; };
    if (deadline == orla::kNoDeadline) {
        never.wait(lock, stop, stopOnly);
    } else {
        never.wait_until(lock, stop, deadline, stopOnly);
    }
}

bool WriteSummary(const std::string& path, const orla::sim::Records& records) {
    const std::string text = orla::sim::Summary(records);
    if (path == "-") {
        std::cerr << text;
        return true;
    }
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string error;
    const auto options = orla::sim::ParseOptions(args, error);
    if (!options) {
        std::cerr << "orla-sim: " << error << "\n\n" << orla::sim::Usage();
        return kExitUsage;
    }
    if (options->help) {
        std::cout << orla::sim::Usage();
        return 0;
    }
    if (options->version) {
        std::cout << "orla-sim " << ORLA_VERSION << "\n";
        return 0;
    }

    // One thread takes the stop signals; every thread started after this blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::stop_source stopping;
    std::thread([signals, stopping]() mutable {
        int signal = 0;
        sigwait(&signals, &signal);
        stopping.request_stop();
    }).detach();

    orla::sim::PtyServer server(options->scenario);
    if (!server.Start()) {
        std::cerr << "orla-sim: cannot create a pseudo-terminal: "
                  << std::strerror(server.LastError()) << "\n";
        return kExitFailure;
    }
    std::cout << "orla-sim: adapter on " << server.SlavePath() << std::endl;

    if (!options->once) {
        WaitForStop(stopping.get_token(), orla::kNoDeadline);
    } else if (server.WaitForFinish(stopping.get_token())) {
        WaitForStop(stopping.get_token(), orla::Clock::now() + kFinishGrace);
    }
    server.Stop();
    if (!options->summaryPath.empty() && !WriteSummary(options->summaryPath, server.GetRecords())) {
        std::cerr << "orla-sim: cannot write the summary to " << options->summaryPath << "\n";
        return kExitFailure;
    }
    return 0;
}
