// The test programs' guard (tests/support/test_main.cpp), against a test that aborts after
// leaving a detached process and a file behind: the abort names the test and why, the process
// is ended, and the program's temporary folder is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "process.h"

namespace orla {
namespace {

namespace fs = std::filesystem;

// True while a process runs `sleep LENGTH`.
bool Sleeping(const std::string& length) {
    const std::string wanted = std::string("sleep") + '\0' + length + '\0';
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string line{std::istreambuf_iterator<char>(cmdline), {}};
        if (line == wanted) return true;
    }
    return false;
}

TEST(TestGuard, AnAbortedTestSaysWhyAndLeavesNothingRunningAndNoFolder) {
    const std::string report = ::testing::TempDir() + "guard-report";
    const std::string err = ::testing::TempDir() + "guard.stderr";
    setenv("ORLA_GUARD_REPORT", report.c_str(), 1);
    const auto probe = test::Start({ORLA_GUARD_PROBE_PATH}, err);
    test::ReadAll(probe.out);
    std::fclose(probe.out);
    EXPECT_EQ(test::Wait(probe.pid), -SIGABRT);

    std::ifstream said(report);
    std::string folder;
    std::string length;
    std::getline(said, folder);
    std::getline(said, length);
    ASSERT_FALSE(length.empty()) << test::FileText(err);
    EXPECT_FALSE(Sleeping(length));
    EXPECT_FALSE(fs::exists(folder)) << folder;
    const std::string stderrText = test::FileText(err);
    EXPECT_NE(
        stderrText.find("orla tests: GuardProbe.LeavesADetachedServerAndAborts: an exception "),
        std::string::npos)
        << stderrText;
    EXPECT_NE(stderrText.find("escaped: the folder is in use; aborting"), std::string::npos);
    EXPECT_NE(stderrText.find(", left running by the tests"), std::string::npos);
}

}  // namespace
}  // namespace orla
