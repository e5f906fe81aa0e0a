// What a dialog takes from its command line and its caller: the ports to search, what a run is
// allowed, and how its worker thread starts. Both front ends parse the same options here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "hci/waits.h"
#include "update/firmware_signature.h"
#include "update/stages.h"

using WorkerBody = std::function<void(std::stop_token)>;

struct DialogOptions {
    // Tried in this order at start-up.
    std::vector<std::string> ports;
    orla::hci::Bounds probeBounds = orla::hci::kProbeBounds;
    orla::RunOptions run;
    // The image of --firmware, which the runs send instead of the embedded one; empty for that.
    std::vector<std::uint8_t> firmware;
    // The dialog's caption, which names the --firmware file, so that nobody takes it for the
    // embedded image.
    std::string title = kMainTitle;
    // Starts the worker thread; tests put one here that fails the way the system can.
    std::function<std::jthread(WorkerBody)> startThread = [](WorkerBody body) {
        return std::jthread(std::move(body));
    };
};

// A usage error ends a dialog with the same status as orla-cli's.
inline constexpr int kExitUsage = 64;

struct DialogArguments {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    // Given with --port, in order; empty means the default list.
    std::vector<std::string> ports;
    // Given with --firmware; empty for the embedded image.
    std::string firmware;
    // Given with --trust, in order: the keys one of which must have signed the --firmware file.
    std::vector<std::string> trust;
    // Given with --signature: the --firmware file's signature, where it is not beside it.
    std::string signature;
    // Given with --min-rssi: RV-KT9s heard weaker than this (dBm) are passed over.
    std::optional<int> minRssi;
    // What was wrong, for a usage error.
    std::string error;
};

// Parses the arguments after the program's name: --port PATH (or --port=PATH), repeatable,
// --firmware FILE (or --firmware=FILE), --trust KEY, repeatable, --signature SIG, --min-rssi DBM
// (or --min-rssi=DBM), --help and --version.
DialogArguments ParseDialogArguments(const std::vector<std::string>& arguments);

// Takes a command line that opens a dialog into `options`: its ports, its choice and its
// --firmware file, checked against its signature where keys are trusted. A refused file or key is
// handed to `refuse`, which shows it in the front end's box, and ends the program with
// kExitUsage; nullopt where the dialog opens.
std::optional<int> TakeDialogArguments(const DialogArguments& parsed, DialogOptions& options,
                                       const std::function<void(const std::string&)>& refuse);

// Reads and checks the --firmware file before any adapter is touched, and where `trusted` holds
// keys, its signature (`signature`, or the file beside it) before anything else. A usable one
// becomes the image of the runs and is named in the title, and erased bytes trimmed from its end
// are told on stderr; for a refused one, the reason for the message box comes back, otherwise
// nothing.
std::string LoadDialogFirmware(const std::string& path, DialogOptions& options,
                               std::span<const orla::PublicKey> trusted = {},
                               const std::string& signature = {});

// The help text, naming the program as the user started it.
std::string DialogUsage(const std::string& program);
