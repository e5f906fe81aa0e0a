// The main of every test program. The tests run in a child process; this process stays behind as
// its guard: it gives the tests a temporary folder of their own (TMPDIR and gtest's TempDir()),
// and once they end, however they end (an abort, a crash, a signal), it ends whatever they left
// running and removes the folder. A PostgreSQL server detaches itself from the test that started
// it (pg_ctl starts it in a session of its own), so no process group holds it: as the child
// subreaper, the guard is where such orphans land.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server or browser left running gets this long to end on SIGTERM before it is killed.
constexpr auto kGraceForLeftovers = 5s;

volatile sig_atomic_t testsPid = 0;

// An abort says which test it ended and why, rather than only "Subprocess aborted".
[[noreturn]] void SayWhyAndAbort() {
    std::string why = "std::terminate without an exception";
    if (const auto thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& e) {
            why = std::string("an exception (") + typeid(e).name() + ") escaped: " + e.what();
        } catch (...) {
            why = "an exception of an unknown type escaped";
        }
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "orla tests: %s%s%s: %s; aborting\n",
                 test != nullptr ? test->test_suite_name() : "outside any test",
                 test != nullptr ? "." : "", test != nullptr ? test->name() : "", why.c_str());
    std::fflush(stderr);
    std::abort();
}

void PassOn(int number) {
    if (testsPid > 0) kill(testsPid, number);
}

// The guard's own children: the tests' process, then whatever was orphaned below it.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    const auto self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        char ppid[16] = {};
        if (std::sscanf(line.c_str() + close + 1, " %c %15s", &state, ppid) == 2 && self == ppid) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

std::string NameOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "a process" : name;
}

// Ends what the tests left running: SIGTERM first, so that a server stops as it should, then
// SIGKILL for what has not gone within the grace. Orphans of the ended ones land here in turn.
void EndLeftovers() {
    std::set<pid_t> asked;
    auto killAt = std::chrono::steady_clock::time_point::max();
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const auto children = Children();
        if (children.empty()) return;
        const bool late = std::chrono::steady_clock::now() >= killAt;
        for (const pid_t pid : children) {
            if (late) {
                kill(pid, SIGKILL);
            } else if (asked.insert(pid).second) {
                std::fprintf(stderr,
                             "orla tests: ending %s (process %d), left running by the tests\n",
                             NameOf(pid).c_str(), pid);
                kill(pid, SIGTERM);
                if (killAt == std::chrono::steady_clock::time_point::max())
                    killAt = std::chrono::steady_clock::now() + kGraceForLeftovers;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

int RunTests(int argc, char** argv) {
    std::set_terminate(SayWhyAndAbort);
    // The guard ends with its tests; should it be killed alone, the tests end too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orla-test-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "orla tests: cannot make a folder %s: %s\n", folder.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // A test's server may run as another user (PostgreSQL refuses root): it passes through.
    chmod(folder.c_str(), 0711);
    setenv("TMPDIR", folder.c_str(), 1);
    setenv("TEST_TMPDIR", (folder + "/").c_str(), 1);
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    const pid_t guard = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "orla tests: cannot start the tests: %s\n", std::strerror(errno));
        fs::remove_all(folder);
        return 1;
    }
    if (pid == 0) {
        if (getppid() != guard) _exit(1);
        return RunTests(argc, argv);
    }

    testsPid = pid;
    struct sigaction passOn {};
    passOn.sa_handler = PassOn;
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &passOn, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EndLeftovers();
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        std::fprintf(stderr, "orla tests: cannot remove %s: %s\n", folder.c_str(),
                     ec.message().c_str());

    if (WIFEXITED(status)) return WEXITSTATUS(status);
    const int number = WTERMSIG(status);
    std::fprintf(stderr, "orla tests: the tests ended on signal %d (%s)\n", number,
                 strsignal(number));
    // The same end for the runner, without a second core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(number, SIG_DFL);
    raise(number);
    return 128 + number;
}
