// orla-line: the production line's record as a live page for the people who run the line, and
// as /today.json for scripts. It only reads the record.
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "line/record_connection.h"
#include "web/options.h"
#include "web/page.h"
#include "web/record_watch.h"
#include "web/stop_signal.h"

namespace {

using namespace orla::web;
using namespace std::chrono_literals;

// Each page open holds one of these threads for its live feed; beyond kLiveFeeds pages poll
// /today.json instead, so that the threads left answer every other request.
constexpr std::size_t kThreads = 64;
constexpr int kLiveFeeds = 48;
// A live feed says it is there this often, so that the page can tell a quiet line from a lost
// feed.
constexpr auto kAliveEvery = 3s;

// The page and its data change with the line: no cache keeps an old one.
void Fresh(httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
}

void Serve(httplib::Server& server, RecordWatch& watch, std::atomic<int>& liveFeeds) {
    server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "GET" || request.method == "HEAD")
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content("orla-line only reads: GET / or /today.json\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        Fresh(response);
        // The page's own script and style only: nothing from elsewhere, nothing injected runs.
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; "
                            "style-src 'unsafe-inline'; connect-src 'self'");
        response.set_content(kPage, "text/html; charset=utf-8");
    });
    server.Get("/today.json", [&watch](const httplib::Request&, httplib::Response& response) {
        const RecordWatch::Today today = watch.Now();
        Fresh(response);
        if (today.away) response.status = 503;
        response.set_content(today.json, "application/json");
    });
    server.Get("/events", [&watch, &liveFeeds](const httplib::Request&,
                                               httplib::Response& response) {
        Fresh(response);
        if (++liveFeeds > kLiveFeeds) {
            --liveFeeds;
            response.status = 503;
            response.set_content("too many live pages: this one reads /today.json\n", "text/plain");
            return;
        }
        response.set_chunked_content_provider(
            "text/event-stream",
            [&watch, seen = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                const RecordWatch::Today today = watch.WaitNewer(seen, kAliveEvery);
                if (watch.Stopping()) return false;
                const std::string event = today.version == seen
                                              ? std::string("event: alive\ndata:\n\n")
                                              : "retry: 2000\ndata: " + today.json + "\n\n";
                seen = today.version;
                return sink.write(event.data(), event.size());
            },
            [&liveFeeds](bool) { --liveFeeds; });
    });
}

}  // namespace

int main(int argc, char** argv) {
    int exitStatus = kExitSuccess;
    const auto options = ParseOptions(argc, argv, exitStatus);
    if (!options) return exitStatus;
    if (std::string why; !orla::line::UsableConnection(options->record, why)) {
        std::fprintf(stderr, "orla-line: --record: %s\n", why.c_str());
        return kExitUsage;
    }

    httplib::Server server;
    RecordWatch watch(options->record, [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });
    OnStopSignal([&server, &watch] {
        watch.Stop();
        server.stop();
    });

    // Only this process may hold the port: another orla-line on it is an error, not a twin.
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    if (!server.bind_to_port(options->host, options->port)) {
        const int error = errno;
        std::fprintf(stderr, "orla-line: cannot serve the page on %s: %s\n",
                     ListenText(*options).c_str(),
                     error == EADDRINUSE ? "the port is in use by another program"
                     : error != 0        ? std::strerror(error)
                                         : "no such address on this machine");
        return kExitCannotServe;
    }

    std::string why;
    switch (watch.Open(why)) {
        case RecordWatch::Start::Refused:
            std::fprintf(stderr, "orla-line: the record's database refused orla-line: %s\n",
                         why.c_str());
            return kExitRefused;
        case RecordWatch::Start::Away:
            std::fprintf(stderr,
                         "orla-line: the record's database is away (%s); the page says so "
                         "until it answers\n",
                         why.c_str());
            break;
        case RecordWatch::Start::Ready:
            break;
    }

    std::atomic<int> liveFeeds = 0;
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    Serve(server, watch, liveFeeds);
    std::printf("orla-line: the page is on http://%s/\n", ListenText(*options).c_str());
    std::fflush(stdout);
    server.listen_after_bind();
    watch.Stop();
    return kExitSuccess;
}
