// The dialogs' command line, which both front ends parse the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialog_options.h"

namespace {

using Action = DialogArguments::Action;

struct Case {
    const char* description;
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> ports;
};

class DialogArgumentsTest : public ::testing::TestWithParam<Case> {};

TEST_P(DialogArgumentsTest, Parses) {
    const Case& c = GetParam();
    const DialogArguments parsed = ParseDialogArguments(c.arguments);
    EXPECT_EQ(parsed.action, c.action) << parsed.error;
    EXPECT_EQ(parsed.ports, c.ports);
    EXPECT_EQ(parsed.action == Action::UsageError, !parsed.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DialogArgumentsTest,
    ::testing::Values(Case{"nothing: the default ports", {}, Action::Run, {}},
                      Case{"ports in the order given, both spellings",
                           {"--port", "/dev/ttyACM3", "--port=\\\\.\\COM7"},
                           Action::Run,
                           {"/dev/ttyACM3", "\\\\.\\COM7"}},
                      Case{"help wins over ports",
                           {"--port", "/dev/ttyUSB0", "--help"},
                           Action::Help,
                           {"/dev/ttyUSB0"}},
                      Case{"version", {"--version"}, Action::Version, {}},
                      Case{"--port at the end has no path", {"--port"}, Action::UsageError, {}},
                      Case{"--port followed by another option has no path",
                           {"--port", "--help"},
                           Action::UsageError,
                           {}},
                      Case{"--port= with nothing after it", {"--port="}, Action::UsageError, {}},
                      Case{"an unknown option", {"--baud", "9600"}, Action::UsageError, {}},
                      Case{"a stray argument", {"/dev/ttyACM0"}, Action::UsageError, {}}),
    [](const auto& testCase) { return "Case" + std::to_string(testCase.index); });

TEST(DialogUsage, NamesTheProgramAndEveryOption) {
    const std::string usage = DialogUsage("Orla.exe");
    EXPECT_NE(usage.find("Usage: Orla.exe [--port PATH]..."), std::string::npos);
    for (const char* option : {"--port PATH", "--help", "--version", "64"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

}  // namespace
