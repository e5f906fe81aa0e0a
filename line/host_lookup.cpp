#include "line/host_lookup.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "line/database_platform.h"

namespace orla::line {
namespace {

// libpq's lists: "a,b,c".
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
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

void Append(std::string& list, const std::string& item, bool first) {
    if (!first) list += ',';
    list += item;
}

struct Answer {
    std::vector<std::vector<std::string>> addresses;
    std::vector<std::string> whys;
};

}  // namespace

bool LookUpHosts(const std::string& connection, std::chrono::milliseconds within, LookedUp& found,
                 std::string& why) {
    found = {};
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), nullptr);
    if (parsed == nullptr) return true;
    std::string host, hostaddr, port;
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
        const std::string keyword = option->keyword;
        const std::string value = option->val != nullptr ? option->val : "";
        if (keyword == "host") host = value;
        if (keyword == "hostaddr") hostaddr = value;
        if (keyword == "port") port = value;
    }
    PQconninfoFree(parsed);
    const char* hostEnvironment = std::getenv("PGHOST");
    const char* hostaddrEnvironment = std::getenv("PGHOSTADDR");
    if (host.empty() && hostEnvironment != nullptr) host = hostEnvironment;
    if (hostaddr.empty() && hostaddrEnvironment != nullptr) hostaddr = hostaddrEnvironment;
    const std::vector<std::string> hosts = Split(host);
    if (!hostaddr.empty() || std::all_of(hosts.begin(), hosts.end(), NoLookup)) return true;

    // The thread may outlive the wait: it owns all it uses.
    std::packaged_task<Answer()> lookup([hosts] {
        Answer answer;
        for (const auto& name : hosts) {
            std::string whyNot;
            answer.addresses.push_back(NoLookup(name) ? std::vector<std::string>{}
                                                      : HostAddresses(name, whyNot));
            answer.whys.push_back(whyNot);
        }
        return answer;
    });
    auto answered = lookup.get_future();
    std::thread(std::move(lookup)).detach();
    if (answered.wait_for(within) != std::future_status::ready) {
        why = "no address for " + host + " within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(within).count()) +
              " s";
        return false;
    }
    const Answer answer = answered.get();
    const std::vector<std::string> ports = Split(port);
    const bool portPerHost = ports.size() == hosts.size() && hosts.size() > 1;
    bool first = true;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        // A socket keeps its entry, with no address: libpq goes by its name.
        const std::vector<std::string> addresses =
            NoLookup(hosts[i]) ? std::vector<std::string>{""} : answer.addresses[i];
        if (addresses.empty() && why.empty())
            why = "cannot look up " + hosts[i] + ": " + answer.whys[i];
        for (const auto& address : addresses) {
            Append(found.host, hosts[i], first);
            Append(found.hostaddr, address, first);
            if (portPerHost) Append(found.port, ports[i], first);
            first = false;
        }
    }
    if (first) return false;
    why.clear();
    return true;
}

}  // namespace orla::line
