/*
 * Prepares every adapter's link, view, optional log and session before the first thread starts, so
 * a log that cannot be created ends the run before a session begins. Each session then runs on its
 * own thread and leaves its status in its adapter's record. Once the threads are joined, the
 * statuses and counts are folded into one summary line and one exit status.
 */
#include "cli/gang.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "cli/btsnoop.h"
#include "cli/interrupt.h"
#include "cli/options.h"

namespace orla::cli {
namespace {

// Everything one adapter's session uses.
struct Adapter {
    // Members are destroyed in reverse order, so the session goes before the view, log and link it
    // was built with.
    SerialLink link;
    std::unique_ptr<BtsnoopWriter> log;
    std::unique_ptr<CliView> view;
    std::unique_ptr<Session> session;
    int status = kExitSuccess;
};

}  // namespace

int RunOnAllAdapters(const std::vector<std::string>& ports, ProgressBoard& board, CliView& view,
                     const SessionSettings& settings, const std::optional<std::string>& hciLog) {
    std::vector<std::unique_ptr<Adapter>> adapters;
    std::set<std::string> logPaths;
    for (const std::string& port : ports) {
        auto adapter = std::make_unique<Adapter>();
        adapter->link.SetDevicePath(port);
        SessionSettings own = settings;
        own.adapter = port;
        if (hciLog) {
            const std::string path = AdapterLogPath(*hciLog, port);
            if (!logPaths.insert(path).second) {
                view.Diagnostic("orla-cli: cannot create the HCI log " + path +
                                " twice: two adapters' ports have the same name");
                return kExitCannotCreate;
            }
            adapter->log = std::make_unique<BtsnoopWriter>(path);
            if (!adapter->log->IsOpen()) {
                view.Diagnostic("orla-cli: cannot create the HCI log " + path + ": " +
                                std::strerror(errno));
                return kExitCannotCreate;
            }
            own.run.tap = [log = adapter->log.get()](hci::Direction direction,
                                                     std::span<const std::uint8_t> packet) {
                log->Record(direction, packet);
            };
        }
        // The count before this adapter is added: the first gets row 0.
        const int row = static_cast<int>(adapters.size());
        adapter->view = std::make_unique<CliView>(board, row, "[" + port + "] ");
        adapter->session = std::make_unique<Session>(adapter->link, *adapter->view, own);
        adapters.push_back(std::move(adapter));
    }

    // Must come before the threads start: a session going idle takes one off this count, and
    // setting it later would undo that.
    CountSessions(static_cast<int>(adapters.size()));
    {
        // Leaving the inner block joins the threads, so the statuses and counts read below are
        // final.
        std::vector<std::jthread> workers;
        for (const auto& adapter : adapters) {
            workers.emplace_back([&adapter] { adapter->status = adapter->session->Run(); });
        }
    }

    int succeeded = 0;
    int failed = 0;
    bool interrupted = false;
    bool outgrown = false;
    bool anyOpened = false;
    for (const auto& adapter : adapters) {
        succeeded += adapter->session->Succeeded();
        failed += adapter->session->Failed();
        interrupted = interrupted || adapter->status == kExitInterrupted;
        outgrown = outgrown || adapter->status == kExitCannotCreate;
        // A session that ends with kExitNoAdapter after an update, made or failed, still counts as
        // opened.
        anyOpened = anyOpened || adapter->status != kExitNoAdapter ||
                    adapter->session->Succeeded() + adapter->session->Failed() > 0;
    }
    view.Diagnostic("orla-cli: " + std::to_string(adapters.size()) +
                    (adapters.size() == 1 ? " adapter: " : " adapters: ") +
                    std::to_string(succeeded) + " updated, " + std::to_string(failed) + " failed");
    // The order ranks the outcomes: one kExitCannotCreate outranks the rest, and an interrupt
    // outranks a failed update.
    if (outgrown) return kExitCannotCreate;
    if (!anyOpened) return kExitNoAdapter;
    if (interrupted) return kExitInterrupted;
    if (failed > 0 || (!settings.repeat && succeeded == 0)) return kExitUpdateFailed;
    return kExitSuccess;
}

}  // namespace orla::cli
