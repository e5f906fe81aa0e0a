// orla-line's command line: the record to read and where to serve its page.
#pragma once

#include <optional>
#include <string>

namespace orla::web {

inline constexpr int kExitSuccess = 0;
// The page could not be served: the address is in use or not this machine's.
inline constexpr int kExitCannotServe = 1;
inline constexpr int kExitUsage = 64;
// The record's database refused orla-line (password, database, permission).
inline constexpr int kExitRefused = 73;

struct Options {
    std::string record;
    // As the socket takes it: a name, an IPv4 address, or an IPv6 address without brackets.
    std::string host = "127.0.0.1";
    int port = 8080;
};

// The options, or nothing with `exitStatus` set: --help and --version are answered here, and a
// usage error is said on stderr.
std::optional<Options> ParseOptions(int argc, char** argv, int& exitStatus);

// "127.0.0.1:8080", "[::1]:8080" as a person types it back.
std::string ListenText(const Options& options);

}  // namespace orla::web
