#include <signal.h>

#include <thread>

#include "web/stop_signal.h"

namespace orla::web {

void OnStopSignal(std::function<void()> stop) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A peer that goes while its answer is written must not end the server.
    signal(SIGPIPE, SIG_IGN);
    std::thread([signals, stop = std::move(stop)] {
        int which = 0;
        sigwait(&signals, &which);
        stop();
    }).detach();
}

}  // namespace orla::web
