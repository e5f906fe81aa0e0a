/*
 * Turns the command line into checked settings for serving the page, and turns an address back
 * into text for messages. Arguments are taken left to right, and the first error or answered
 * request ends the parse with no settings and an exit status set. The listen text is checked only
 * after the loop, once the required record is known to be there. The connection string itself is
 * only checked for being non-empty. An IPv6 host loses its brackets when parsed and gets them back
 * when shown.
 */
#include "web/options.h"

#include <cstdio>

namespace orla::web {
namespace {

// The default address and the exit statuses here repeat the initialisers of Options and the kExit
// constants, so a change to one needs the other.
constexpr char kUsage[] =
    "Usage: orla-line --record URL [--listen HOST:PORT]\n"
    "       orla-line --help | --version\n"
    "\n"
    "Serves a live page of the production line's record: for each station today's updated and\n"
    "failed accessories and what it is updating now, how far; the hour-by-hour throughput; the\n"
    "last failures. It changes as the line works, without a reload. orla-line only reads the\n"
    "record (SELECT): give it a role that may do no more.\n"
    "\n"
    "  --record URL       the line's PostgreSQL database, as orla-cli --record takes it (a\n"
    "                     postgresql:// URL or libpq's key=value pairs; a password is better in\n"
    "                     PGPASSWORD or the password file than here, where ps shows it):\n"
    "                       orla-line --record postgresql://supervisor@db.line1/orla\n"
    "  --listen HOST:PORT where to serve the page (default 127.0.0.1:8080, this machine only);\n"
    "                     0.0.0.0:8080 serves every network of the machine, [::1]:8080 IPv6:\n"
    "                       orla-line --record postgresql://supervisor@db.line1/orla \\\n"
    "                                 --listen 0.0.0.0:8080\n"
    "  --help             show this help\n"
    "  --version          show the version\n"
    "\n"
    "Served: GET / (the page, one file that needs nothing from elsewhere), GET /today.json (the\n"
    "same for scripts), GET /events (the page's live feed). While the record's database does\n"
    "not answer the page says so and /today.json answers 503; both recover by themselves.\n"
    "\n"
    "Exit status: 0 stopped (Ctrl-C); 1 the page cannot be served (the address is in use or not\n"
    "this machine's); 64 usage error; 73 the record's database refused orla-line (wrong\n"
    "password, no such database, no permission).\n";

constexpr int kLastPort = 65535;

// HOST:PORT, or [IPV6]:PORT; false when it is neither.
bool ParseListen(const std::string& text, Options& options) {
    // The last colon splits host from port, since an IPv6 host has colons of its own: "[::1]:8080"
    // gives "[::1]" and "8080". "[::1]" without a port gives "[:" and fails the bracket check.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // An IPv6 address without its brackets: its port cannot be told apart.
        return false;
    }
    // Five digits at most keep the sum below within 99999, so it cannot overflow an int.
    if (port.empty() || port.size() > 5) return false;
    int number = 0;
    for (const char digit : port) {
        if (digit < '0' || digit > '9') return false;
        number = number * 10 + (digit - '0');
    }
    if (number < 1 || number > kLastPort) return false;
    // Written only once both parts have passed, so a refused text leaves the options as they were.
    options.host = host;
    options.port = number;
    return true;
}

}  // namespace

std::string ListenText(const Options& options) {
    const bool v6 = options.host.find(':') != std::string::npos;
    return (v6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(options.port);
}

std::optional<Options> ParseOptions(int argc, char** argv, int& exitStatus) {
    Options options;
    std::optional<std::string> record;
    std::optional<std::string> listen;
    // Returns nullopt so that a caller can report and leave in one statement.
    const auto fail = [&exitStatus](const std::string& why) {
        std::fprintf(stderr, "orla-line: %s\nTry 'orla-line --help'.\n", why.c_str());
        exitStatus = kExitUsage;
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            exitStatus = kExitSuccess;
            return std::nullopt;
        }
        if (arg == "--version" && argc == 2) {
            std::printf("orla-line %s\n", ORLA_VERSION);
            exitStatus = kExitSuccess;
            return std::nullopt;
        }
        if (arg == "--version") return fail("--version takes no other arguments");
        bool known = false;
        // Each name is paired with the address of its optional, so one body fills either; an
        // optional still unset means the option was not given yet.
        for (auto [name, value] :
             {std::pair{"--record", &record}, std::pair{"--listen", &listen}}) {
            const std::string option = name;
            if (arg != option && !arg.starts_with(option + "=")) continue;
            if (*value) return fail(option + " given twice");
            // Only the first '=' separates, so "--record=host=db" yields "host=db". In the
            // two-word form an argument starting with '-' is not taken as the value; such a value
            // needs the '=' form.
            if (arg.starts_with(option + "=")) {
                *value = arg.substr(option.size() + 1);
            } else if (i + 1 < argc && argv[i + 1][0] != '-') {
                *value = argv[++i];
            }
            // Catches both "--record=" (empty) and "--record" followed by another option or by
            // nothing (unset).
            if (!*value || (*value)->empty()) {
                return fail(option + (option == "--record" ? " needs a connection string"
                                                           : " needs HOST:PORT"));
            }
            known = true;
        }
        // What follows '=' may be a misspelt --record's password.
        if (!known) return fail("unknown option '" + arg.substr(0, arg.find('=')) + "'");
    }
    if (!record) return fail("--record names the line's database, and it is needed");
    options.record = *record;
    // Without --listen the defaults in Options stand.
    if (listen && !ParseListen(*listen, options)) {
        return fail(
            "--listen takes HOST:PORT with a port from 1 to 65535, like 127.0.0.1:8080, "
            "0.0.0.0:8080 or [::1]:8080; not '" +
            *listen + "'");
    }
    return options;
}

}  // namespace orla::web
