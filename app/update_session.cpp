#include "app/update_session.h"

#include <cstdio>
#include <system_error>

#include "app/progress_pacer.h"
#include "app/texts.h"
#include "update/adapter_search.h"
#include "update/update_run.h"

UpdateSession::UpdateSession(DialogOptions dialogOptions)
    : options(std::move(dialogOptions)), serialLink(std::make_unique<orla::SerialLink>()) {
    if (!options.firmware.empty()) options.run.image = options.firmware;
}

bool UpdateSession::FindAdapter() {
    // A port that exists but would not open is named, with the fix, for whoever reads stderr.
    const auto report = [](const std::string& path, orla::OpenError error, int code) {
        if (error == orla::OpenError::NotFound) return;
        std::fprintf(stderr, "orla: %s\n", orla::DescribeOpenFailure(path, error, code).c_str());
    };
    const auto& ports = options.ports.empty() ? orla::DefaultPortList() : options.ports;
    tried.clear();
    const auto probed = [this](const orla::ProbedPort& port) { tried.push_back(port); };
    return orla::FindAdapterPort(*serialLink, ports, report, options.probeBounds, {}, probed) != 0;
}

std::string UpdateSession::NoAdapterMessage() const {
    return std::string(kNoAdapterMessage) + "\n\n" +
           orla::DescribeTriedPorts(tried, !options.ports.empty());
}

void UpdateSession::NoteFailure(const orla::FailureCause& cause) {
    const std::lock_guard lock(causeMutex);
    // The first cause explains the rest: a refused control lookup leaves the checksum read
    // failing after it, and the box, like orla-cli, names the one to act on.
    if (!failureCause) failureCause = cause;
}

std::string UpdateSession::MessageText(const std::string& message) const {
    const std::lock_guard lock(causeMutex);
    if (message != orla::kUpdateFailMessage || !failureCause) return message;
    return message + "\n\n" + orla::CauseSentence(*failureCause);
}

void UpdateSession::Start(orla::UpdateView& view,
                          std::function<void(std::thread::id)> announceEnd) {
    {
        // A cause from an earlier run must not reach this run's box.
        const std::lock_guard lock(causeMutex);
        failureCause.reset();
    }
    if (!orla::OpenForUpdate(*serialLink, view)) return;
    // Disabled before the worker starts, so that the worker's final enable always comes after.
    view.EnableUpdateButton(false);
    WorkerBody body = [this, &view, announceEnd = std::move(announceEnd)](std::stop_token stop) {
        orla::ProgressPacer paced(view);
        orla::UpdateWorker(
            *serialLink, [this] { serialLink->ClosePort(); }, paced, updateState, options.run,
            stop);
        // A dialog being closed is not touched again.
        if (!stop.stop_requested()) paced.Flush();
        announceEnd(std::this_thread::get_id());
    };
    try {
        worker = options.startThread(std::move(body));
    } catch (const std::system_error&) {
        // With no worker to end the run, the port and the button are released here.
        serialLink->ClosePort();
        view.EnableUpdateButton(true);
    }
}

void UpdateSession::WorkerEnded(std::thread::id ended) {
    // The end of an earlier run can be announced after the next one has started.
    if (worker.get_id() == ended) worker.join();
}

void UpdateSession::Stop(const std::function<void()>& serveOnce) {
    if (!worker.joinable()) return;
    worker.request_stop();
    while (worker.joinable())
        serveOnce();
}
