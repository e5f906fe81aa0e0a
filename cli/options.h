// orla-cli's command line: the options, their usage text and the exit statuses they lead to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hci/commands.h"
#include "update/firmware_signature.h"
#include "update/pauses.h"

namespace orla::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUpdateFailed = 1;
inline constexpr int kExitNoAdapter = 2;
inline constexpr int kExitUsage = 64;
// sysexits.h: an output file cannot be created.
inline constexpr int kExitCannotCreate = 73;
// What a shell reports for a process that SIGINT ended: 128 + 2.
inline constexpr int kExitInterrupted = 130;

inline constexpr int kMostRetries = 9;

struct Options {
    std::vector<std::string> ports;
    std::optional<std::string> hciLog;
    // List who is in range instead of updating.
    bool scan = false;
    std::optional<hci::DeviceAddress> address;
    std::optional<std::string> firmware;
    // One update after another until Ctrl-C.
    bool repeat = false;
    std::optional<std::string> report;
    // Only check this firmware file and say what would be sent.
    std::optional<std::string> checkFirmware;
    // Given with --trust: a firmware file is taken only when one of them signed it.
    std::vector<PublicKey> trusted;
    // The signature of the firmware file, where it is not the file's name and ".minisig".
    std::optional<std::string> signature;
    // How many more times a failed update is run for the same accessory.
    int retries = 0;
    // Every port on which an adapter answers gets an update worker of its own, all at once.
    bool allAdapters = false;
    // Where each block's 10 ms pause counts from.
    Pace pace = Pace::Answer;
    // Pass over every RV-KT9 heard weaker than this (dBm).
    std::optional<int> minRssi;
    // The line's database, as libpq takes a connection string.
    std::optional<std::string> record;
    // The station's name in the record; the host name when not given.
    std::optional<std::string> station;
    // The record's owner brings the --record database's record to this orla-cli's version.
    bool upgradeRecord = false;
};

// The longest --station name, in characters.
inline constexpr std::size_t kLongestStation = 64;

// What a station's name must be that `name` is not ("a name of 1 to 64 characters (UTF-8)"),
// for --station and for the host name alike; nothing when it will do.
std::optional<std::string> StationNameFault(std::string_view name);

// Parses the command line; nullopt (after a message) for help, version or a usage error, with
// the exit status in `exitStatus`.
std::optional<Options> ParseOptions(int argc, char** argv, int& exitStatus);

}  // namespace orla::cli
