// What both dialogs do around an update run, whatever draws them: the start-up search for the
// adapter, starting the run on its worker thread once the port is open, and ending a run that
// is still going when the dialog closes, without ever blocking the calls it makes back. The
// dialog must Stop a run before it goes: the worker must not outlive the view it reports to.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog_options.h"
#include "link/serial_link.h"
#include "update/adapter_search.h"
#include "update/update_state.h"
#include "update/update_view.h"

class UpdateSession {
  public:
    explicit UpdateSession(DialogOptions dialogOptions);
    UpdateSession(const UpdateSession&) = delete;
    UpdateSession& operator=(const UpdateSession&) = delete;

    // Searches the ports for the adapter, naming on stderr each port that exists but would not
    // open. True when one answered; its path stays in the link for the runs.
    bool FindAdapter();
    // The box for when FindAdapter found none: its message, then each port tried and what it
    // said.
    std::string NoAdapterMessage() const;

    // The run after the log was emptied: opens the port, disables the button and starts the
    // worker. When the worker is done, it calls announceEnd with its id on its own thread;
    // the dialog then passes that id to WorkerEnded on the UI thread.
    void Start(orla::UpdateView& view, std::function<void(std::thread::id)> announceEnd);
    void WorkerEnded(std::thread::id ended);

    // Stops a run in progress and returns once its worker has ended. The worker may be waiting
    // on a call into the UI thread, so serveOnce must handle at least one pending call, blocking
    // until there is one.
    void Stop(const std::function<void()>& serveOnce);
    bool Running() const { return worker.joinable(); }

    // The run's first failure cause, from whichever thread reports it, kept for the outcome box.
    void NoteFailure(const orla::FailureCause& cause);
    // A message box's text: the failure box gets the run's cause below, after a blank line.
    std::string MessageText(const std::string& message) const;

    orla::SerialLink& Link() { return *serialLink; }
    const std::string& Title() const { return options.title; }

  private:
    DialogOptions options;
    std::unique_ptr<orla::SerialLink> serialLink;
    orla::UpdateState updateState;
    std::vector<orla::ProbedPort> tried;
    mutable std::mutex causeMutex;
    std::optional<orla::FailureCause> failureCause;
    std::jthread worker;
};
