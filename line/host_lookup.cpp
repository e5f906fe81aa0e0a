#include "line/host_lookup.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "line/database_platform.h"

namespace orla::line {
namespace {

// libpq's lists: "a,b,c"; nothing for an empty text.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    if (list.empty()) return parts;
    for (std::size_t from = 0;;) {
        const auto comma = list.find(',', from);
        parts.push_back(list.substr(from, comma - from));
        if (comma == std::string::npos) return parts;
        from = comma + 1;
    }
}

// A host libpq reaches without a lookup: its default, or a socket's folder.
bool NoLookup(const std::string& host) {
    return host.empty() || host[0] == '/' || host[0] == '@';
}

struct Answer {
    std::vector<std::string> addresses;
    std::string why;
};

// The value of `key` in `connection`, or of the environment variable libpq reads for it.
std::string Given(const PQconninfoOption* parsed, const std::string& key, const char* environment) {
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
        if (key == option->keyword && option->val != nullptr && option->val[0] != '\0')
            return option->val;
    }
    const char* value = std::getenv(environment);
    return value != nullptr ? value : "";
}

}  // namespace

bool LookUpHosts(const std::string& connection, std::chrono::milliseconds within,
                 std::vector<HostEntry>& found, std::string& why) {
    found.clear();
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), nullptr);
    if (parsed == nullptr) {
        found.push_back({});
        return true;
    }
    const std::vector<std::string> hosts = Split(Given(parsed, "host", "PGHOST"));
    const std::vector<std::string> hostaddrs = Split(Given(parsed, "hostaddr", "PGHOSTADDR"));
    const std::vector<std::string> ports = Split(Given(parsed, "port", "PGPORT"));
    PQconninfoFree(parsed);
    const std::size_t count = std::max(hosts.size(), hostaddrs.size());
    // libpq gives one port to every host, or one port each.
    const auto portOf = [&](std::size_t i) {
        return ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : std::string();
    };
    const auto hostOf = [&](std::size_t i) { return i < hosts.size() ? hosts[i] : std::string(); };
    if (count == 0) {
        found.push_back({"", "", portOf(0)});
        return true;
    }
    if (!hostaddrs.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            found.push_back({hostOf(i), i < hostaddrs.size() ? hostaddrs[i] : "", portOf(i)});
        return true;
    }

    // Each name on a thread of its own, so that one name server that is gone holds up no other
    // host. A thread may outlive the wait: it owns all it uses.
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::vector<std::future<Answer>> answers;
    for (const auto& name : hosts) {
        if (NoLookup(name)) {
            std::promise<Answer> none;
            none.set_value({{""}, ""});
            answers.push_back(none.get_future());
            continue;
        }
        std::packaged_task<Answer()> lookup([name] {
            Answer answer;
            answer.addresses = HostAddresses(name, answer.why);
            return answer;
        });
        answers.push_back(lookup.get_future());
        std::thread(std::move(lookup)).detach();
    }
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(within).count();
    for (std::size_t i = 0; i < count; ++i) {
        if (answers[i].wait_until(deadline) != std::future_status::ready) {
            if (why.empty())
                why = "no address for " + hosts[i] + " within " + std::to_string(seconds) + " s";
            continue;
        }
        const Answer answer = answers[i].get();
        if (answer.addresses.empty() && why.empty())
            why = "cannot look up " + hosts[i] + ": " + answer.why;
        // A socket keeps its entry, with no address: libpq goes by its name.
        for (const auto& address : answer.addresses)
            found.push_back({hosts[i], address, portOf(i)});
    }
    if (found.empty()) return false;
    why.clear();
    return true;
}

}  // namespace orla::line
