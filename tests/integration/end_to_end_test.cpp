// orla-cli against orla-sim, both as shipped, at real speed: about 84 seconds of mandated
// pauses. The accessory must end up holding exactly the application region of the image.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update/checksum.h"
#include "update/firmware.h"

namespace orla {
namespace {

// Starts a program with its stdout on a pipe; returns its pid and the pipe's read end.
std::pair<pid_t, std::FILE*> Start(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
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

std::string ReadAll(std::FILE* stream) {
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EndToEnd, OrlaCliUpdatesTheSimulatedAccessoryAtRealSpeed) {
    const std::string summaryPath = ::testing::TempDir() + "orla-end-to-end-summary.txt";
    auto [sim, simOut] = Start({ORLA_SIM_PATH, "--once", "--summary", summaryPath});
    ASSERT_GT(sim, 0);
    char banner[256] = {};
    ASSERT_NE(std::fgets(banner, sizeof banner, simOut), nullptr);
    std::string port(banner);
    port = port.substr(port.rfind(' ') + 1);
    port.erase(port.find_last_not_of('\n') + 1);

    const auto started = std::chrono::steady_clock::now();
    auto [cli, cliOut] = Start({ORLA_CLI_PATH, "--port", port});
    ASSERT_GT(cli, 0);
    const std::string log = ReadAll(cliOut);
    EXPECT_EQ(ExitStatus(cli), 0) << log;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(ExitStatus(sim), 0);
    std::fclose(cliOut);
    std::fclose(simOut);

    EXPECT_NE(log.find("    Write date success\nVerify......\n \n***********************    UPDATE "
                       "SUCCESS    ***********************\n \n \n"),
              std::string::npos)
        << log;
    // The mandated pauses alone take 83.68 s.
    EXPECT_GT(seconds, 83.68);

    const auto image = FirmwareImage(kUpdateImageId);
    std::vector<std::uint8_t> sent(image.begin() + kApplicationOffset, image.end());
    sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    char expected[96];
    std::snprintf(expected, sizeof expected, "image: %zu bytes, CRC-16/ARC 0x%04X, byte sum 0x%04X",
                  sent.size(), Crc16Arc(0, sent), ByteSum(0, sent));
    std::ifstream summaryFile(summaryPath);
    std::stringstream summary;
    summary << summaryFile.rdbuf();
    EXPECT_NE(summary.str().find(expected), std::string::npos) << summary.str();
    EXPECT_NE(summary.str().find("finished: yes"), std::string::npos) << summary.str();
}

}  // namespace
}  // namespace orla
