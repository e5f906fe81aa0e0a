// What a dialog takes from its command line and its caller: the ports to search, what a run is
// allowed, and how its worker thread starts. Both front ends parse the same options here.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "hci/waits.h"
#include "update/stages.h"

using WorkerBody = std::function<void(std::stop_token)>;

struct DialogOptions {
    // Tried in this order at start-up.
    std::vector<std::string> ports;
    orla::hci::Bounds probeBounds = orla::hci::kProbeBounds;
    orla::RunOptions run;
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
    // What was wrong, for a usage error.
    std::string error;
};

// Parses the arguments after the program's name: --port PATH (or --port=PATH), repeatable,
// --help and --version.
DialogArguments ParseDialogArguments(const std::vector<std::string>& arguments);

// The help text, naming the program as the user started it.
std::string DialogUsage(const std::string& program);
