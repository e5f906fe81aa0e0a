// orla-cli and orla-sim as child processes, for tests of what a user sees: stdout on a pipe,
// stderr in a file, the exit status or the signal that ended them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace orla::test {

struct Child {
    pid_t pid = -1;
    std::FILE* out = nullptr;  // the child's stdout
};

// Starts a program with its stdout on a pipe and, when a path is given, its stderr in that file.
inline Child Start(const std::vector<std::string>& argv, const std::string& errPath = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (!errPath.empty()) {
            std::FILE* err = std::fopen(errPath.c_str(), "w");
            if (err) dup2(fileno(err), STDERR_FILENO);
        }
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fdopen(fds[0], "r")};
}

inline std::string ReadAll(std::FILE* stream) {
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

inline std::string ReadLine(std::FILE* stream) {
    char line[512] = {};
    return std::fgets(line, sizeof line, stream) ? line : "";
}

inline std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The exit status, or -signal when a signal ended the process.
inline int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

// orla-sim with the given options, serving until it is stopped; Port() is its adapter's path.
class SimProcess {
  public:
    explicit SimProcess(const std::string& simPath, std::vector<std::string> options = {}) {
        options.insert(options.begin(), simPath);
        child = Start(options);
        std::string banner = child.out ? ReadLine(child.out) : "";
        port = banner.substr(banner.rfind(' ') + 1);
        port.erase(port.find_last_not_of('\n') + 1);
    }
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Port() const { return port; }
    // Waits until the simulator ends by itself (--once); its exit status.
    int Finish() { return End(false); }
    // Ends the simulator if it still runs; its exit status.
    int Stop() { return End(true); }

  private:
    int End(bool terminate) {
        if (child.pid <= 0) return status;
        if (terminate) kill(child.pid, SIGTERM);
        status = Wait(child.pid);
        std::fclose(child.out);
        child = {};
        return status;
    }

    Child child;
    std::string port;
    int status = -1000;
};

// A name of this test program's own for a folder under the temporary one: the tests of two
// checkouts may run at once on one machine, in the same temporary folder.
inline std::string OwnName(const std::string& name) {
    return name + "-" + std::to_string(getpid());
}

// orla-cli locks the accessories it takes in $XDG_RUNTIME_DIR/orla. A test program registers
// this to give every orla-cli it starts a runtime folder of its own, so that no other orla-cli
// on the machine (a demo holding the simulator's accessory, say) changes what it sees.
class OwnRuntimeFolder : public ::testing::Environment {
  public:
    explicit OwnRuntimeFolder(std::string name) : folder(::testing::TempDir() + OwnName(name)) {}
    void SetUp() override {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }

  private:
    std::string folder;
};

// True once `done` holds, checked every 50 ms; false when `within` passed first.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace orla::test
