// Not a test of its own: a test program that misbehaves as a test can, for guard_test. It starts
// a process that detaches itself as pg_ctl's server does, names it and its temporary folder in
// the file ORLA_GUARD_REPORT names, and aborts as a destructor that throws makes a test abort.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

struct ThrowsWhenDestroyed {
    ~ThrowsWhenDestroyed() noexcept(false) { throw std::runtime_error("the folder is in use"); }
};

void Destroy() {
    const ThrowsWhenDestroyed thrower;
    static_cast<void>(thrower);
}

TEST(GuardProbe, LeavesADetachedServerAndAborts) {
    // A sleep of a length no other process on the machine has, so the guard test can find it.
    const std::string length = "299." + std::to_string(getpid());
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            execlp("sleep", "sleep", length.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    const char* report = std::getenv("ORLA_GUARD_REPORT");
    ASSERT_NE(report, nullptr);
    std::ofstream(report) << ::testing::TempDir() << "\n" << length << "\n";
    std::ofstream(::testing::TempDir() + "in-use") << "x";
    // A throwing destructor in cleanup code, which may not throw: std::terminate.
    []() noexcept { Destroy(); }();
}

}  // namespace
