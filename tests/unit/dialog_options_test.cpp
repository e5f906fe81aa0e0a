// The dialogs' command line, which both front ends parse the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_options.h"
#include "update/firmware.h"
#include "update/intel_hex.h"

namespace {

using Action = DialogArguments::Action;

// One row of the parsing table. The last two fields have defaults, so a row that expects no
// firmware file and no minimum signal can stop after its ports. Because the fields are filled by
// position, a row that expects a signal must first give the firmware, if only as "".
struct Case {
    const char* description;
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> ports;
    std::string firmware = {};
    std::optional<int> minRssi = {};
};

// Carries no state of its own; it exists so that the parsing test runs once for each row of the
// table.
class DialogArgumentsTest : public ::testing::TestWithParam<Case> {};

// A usage error does not wipe what was parsed before it, so the other fields are compared in
// failing rows too. With --firmware a.hex --firmware b.hex the action is UsageError, yet the
// firmware is still a.hex.
TEST_P(DialogArgumentsTest, Parses) {
    const Case& c = GetParam();
    const DialogArguments parsed = ParseDialogArguments(c.arguments);
    // The parser's own message is printed on a mismatch, which tells why a row expected to run was
    // refused.
    EXPECT_EQ(parsed.action, c.action) << parsed.error;
    EXPECT_EQ(parsed.ports, c.ports);
    EXPECT_EQ(parsed.firmware, c.firmware);
    EXPECT_EQ(parsed.minRssi, c.minRssi);
    // Ties the message to the action in both directions: a usage error must give a reason, and a
    // run, help or version must leave the reason empty.
    EXPECT_EQ(parsed.action == Action::UsageError, !parsed.error.empty());
}

// The tests are named by index, Case0, Case1 and so on, because the descriptions hold spaces and
// punctuation that GoogleTest does not accept in a test name. A row inserted in the middle
// therefore renames those after it, and a filter on a number then picks another row.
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
                      Case{"a stray argument", {"/dev/ttyACM0"}, Action::UsageError, {}},
                      Case{"a firmware file beside a port",
                           {"--firmware", "v136.hex", "--port=/dev/ttyACM0"},
                           Action::Run,
                           {"/dev/ttyACM0"},
                           "v136.hex"},
                      Case{"a firmware file after =",
                           {"--firmware=C:\\fw\\v136.bin"},
                           Action::Run,
                           {},
                           "C:\\fw\\v136.bin"},
                      Case{"--firmware without a file", {"--firmware"}, Action::UsageError, {}},
                      Case{"--firmware given twice",
                           {"--firmware", "a.hex", "--firmware", "b.hex"},
                           Action::UsageError,
                           {},
                           "a.hex"},
                      Case{"a minimum signal, negative after a space",
                           {"--min-rssi", "-60", "--port", "COM7"},
                           Action::Run,
                           {"COM7"},
                           "",
                           -60},
                      Case{"the weakest", {"--min-rssi=-127"}, Action::Run, {}, "", -127},
                      Case{"the strongest", {"--min-rssi=20"}, Action::Run, {}, "", 20},
                      Case{"below the weakest", {"--min-rssi=-128"}, Action::UsageError, {}},
                      Case{"above the strongest", {"--min-rssi", "21"}, Action::UsageError, {}},
                      Case{"not a number", {"--min-rssi", "-60dBm"}, Action::UsageError, {}},
                      Case{"without a value", {"--min-rssi"}, Action::UsageError, {}},
                      Case{"given twice",
                           {"--min-rssi", "-60", "--min-rssi", "-70"},
                           Action::UsageError,
                           {},
                           "",
                           -60}),
    [](const auto& testCase) { return "Case" + std::to_string(testCase.index); });

// A connection string given to the dialog by mistake is named without its password.
TEST(DialogArguments, AStrayConnectionStringIsNamedWithoutItsPassword) {
    // The fragment said is looked for inside the message, so the wording around it may change. The
    // rows cover a password inside a URL, one in key=value pairs behind an unknown option, and one
    // given as the value of a known option.
    const struct {
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {{"postgresql://station:secret@db/orla"},
         "unexpected argument 'postgresql://station:***@db/orla'"},
        {{"--record=host=db password=secret"}, "unknown option '--record=host=db password=***'"},
        {{"--min-rssi", "password=secret"}, "not 'password=***'"},
    };
    for (const auto& c : cases) {
        const DialogArguments parsed = ParseDialogArguments(c.arguments);
        EXPECT_EQ(parsed.action, Action::UsageError) << c.said;
        EXPECT_NE(parsed.error.find(c.said), std::string::npos) << parsed.error;
        // Searches the whole message, since a masked fragment alone would not show that the
        // password is absent from the rest of it.
        EXPECT_EQ(parsed.error.find("secret"), std::string::npos) << parsed.error;
    }
}

TEST(DialogUsage, NamesTheProgramAndEveryOption) {
    const std::string usage = DialogUsage("Orla.exe");
    EXPECT_NE(usage.find("Usage: Orla.exe [--port PATH]..."), std::string::npos);
    // The last entry is no option but the exit status for a usage error, which the usage text must
    // mention as well.
    for (const char* option :
         {"--port PATH", "--firmware FILE", "--min-rssi DBM", "--help", "--version", "64"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

// A usable file becomes the runs' image and is named in the title; a refused one leaves both
// alone and gives the reason as a sentence for the box.
TEST(DialogFirmware, AUsableFileIsSentAndNamedARefusedOneGivesItsReason) {
    // TempDir ends with a path separator, so the folder name can be appended directly.
    // create_directories accepts a folder left by an earlier run.
    const std::string folder = ::testing::TempDir() + "orla-dialog-firmware/";
    std::filesystem::create_directories(folder);
    // The test files start with the accessory's own resident region, because a file is refused
    // when that region differs.
    const auto resident = orla::FirmwareImage(orla::kUpdateImageId).first(orla::kApplicationOffset);
    std::vector<std::uint8_t> image(resident.begin(), resident.end());
    // Three bytes directly after the resident region give the file some application content.
    image.insert(image.end(), {0x02, 0x28, 0x8E});
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded below.
    std::ofstream(folder + "v136.hex", std::ios::binary) << orla::WriteIntelHex(image);
    // Flips one bit inside the resident region. 0x0010 is then the only address that differs, and
    // the one the refusal must name.
    image[0x0010] ^= 0x01;
    std::ofstream(folder + "other.hex", std::ios::binary) << orla::WriteIntelHex(image);

    DialogOptions usable;
    EXPECT_EQ(LoadDialogFirmware(folder + "v136.hex", usable), "");
    EXPECT_EQ(usable.title, "Wireless update for RV-KT9 HALVERN VER 1.1 - v136.hex");
    // A second XOR with the same bit restores the image to what v136.hex was written from, so it
    // can be compared with the loaded bytes.
    image[0x0010] ^= 0x01;
    EXPECT_EQ(usable.firmware, image);

    DialogOptions refused;
    EXPECT_EQ(LoadDialogFirmware(folder + "other.hex", refused),
              "The firmware " + folder +
                  "other.hex does not match the accessory: its resident region (0x0000 to "
                  "0x27FF) differs from the accessory's at 0x0010");
    // The title stays the one without a file name, and no part of the refused image is kept.
    EXPECT_EQ(refused.title, "Wireless update for RV-KT9 HALVERN VER 1.1");
    EXPECT_TRUE(refused.firmware.empty());

    // What both dialogs do with their command line: the ports and the choice taken, the file's
    // refusal shown once and the program ended with 64.
    for (const auto& [file, status] :
         {std::pair<std::string, std::optional<int>>{"v136.hex", std::nullopt},
          {"other.hex", kExitUsage}}) {
        // An empty status means the dialog goes on; a value is the exit status to end with. Ports
        // and minimum signal must reach the options in both cases, so the refused file may not cut
        // the copying short.
        DialogArguments parsed;
        parsed.ports = {"/dev/ttyUSB3"};
        parsed.minRssi = -70;
        parsed.firmware = folder + file;
        DialogOptions options;
        std::vector<std::string> shown;
        EXPECT_EQ(TakeDialogArguments(parsed, options,
                                      [&shown](const std::string& why) { shown.push_back(why); }),
                  status)
            << file;
        EXPECT_EQ(options.ports, parsed.ports) << file;
        EXPECT_EQ(options.run.choice.minRssi, -70) << file;
        EXPECT_EQ(shown.size(), status ? 1u : 0u) << file;
    }
}

}  // namespace
