// orla-cli as a user or a script meets it: how it ends when its output goes away, when it is
// interrupted or misused, and what it says on stderr. Each row runs the real executable, most
// of them against orla-sim.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "line/record_schema.h"
#include "process.h"
#include "update/checksum.h"
#include "update/firmware.h"

namespace orla {
namespace {

// Most tests here start an executable with its stderr sent to a file, read its stdout through a
// pipe, wait for its exit status and compare all three with what a script would rely on. Where a
// port has to answer, a SimProcess provides it; the misuse tables instead name ports and databases
// that must not be reached. Adding this environment during static initialisation sets up the
// runtime folder before the first test runs. GoogleTest owns the object from then on, so the
// pointer is neither used nor deleted.
[[maybe_unused]] const auto* const kOwnRuntime =
    ::testing::AddGlobalTestEnvironment(new test::OwnRuntimeFolder("orla-cli-test-runtime"));

using test::SimProcess;

// A C0 control but the line end, DEL, or a C1 control in UTF-8.
bool HoldsControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, and 0xC2 would then be negative and pass for a value below
        // 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
        // UTF-8 writes U+0080 to U+009F as 0xC2 followed by 0x80 to 0x9F, so 0xC2 0x85 is caught
        // and 0xC2 0xA0, a no-break space, is not. The length test keeps a 0xC2 at the very end
        // from reading past the text.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

TEST(OrlaCli, AReaderThatStopsEarlyDoesNotEndTheRun) {
    // `orla-cli | head -1`: the run goes on to its own end after its stdout closed. The scan
    // request is refused, so the run fails soon after the pause that follows the adapter's init.
    SimProcess sim(ORLA_SIM_PATH, {"--status", "0xFE04:1:0x11"});
    const std::string errPath = ::testing::TempDir() + "orla-cli-pipe.stderr";
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port()}, errPath);
    // Waiting for this line puts the closing of the pipe in the middle of a run that has already
    // opened its port, not before the program has started.
    EXPECT_EQ(test::ReadLine(cli.out), "Open <wireless update adapter> success\n");
    std::fclose(cli.out);
    // Status 1 belongs to a failed update, so it was the refused scan that ended the run and not
    // the write to a closed pipe.
    EXPECT_EQ(test::Wait(cli.pid), 1) << test::FileText(errPath);
    EXPECT_NE(test::FileText(errPath).find("HALVERN: Update fail,please retry again"),
              std::string::npos);
}

TEST(OrlaCli, NoAdapterFoundNamesEveryPortTriedAndTheNextStep) {
    SimProcess silent(ORLA_SIM_PATH, {"--silent-from", "1"});
    const std::string errPath = ::testing::TempDir() + "orla-cli-no-adapter.stderr";
    // One adapter, or every adapter on the bench: the same search, the same end.
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--all-adapters"}}) {
        std::vector<std::string> argv{ORLA_CLI_PATH, "--port", silent.Port(), "--port",
                                      "/dev/orla-no-such-port"};
        argv.insert(argv.end(), mode.begin(), mode.end());
        auto cli = test::Start(argv, errPath);
        EXPECT_EQ(test::ReadAll(cli.out), "");
        std::fclose(cli.out);
        // Finding no adapter has a status of its own, apart from 1 for a failed update and 64 for
        // misuse.
        EXPECT_EQ(test::Wait(cli.pid), 2);
        EXPECT_EQ(test::FileText(errPath),
                  "orla-cli: cannot open /dev/orla-no-such-port: no such device\n"
                  "orla-cli: no adapter found: " +
                      silent.Port() +
                      " did not answer, /dev/orla-no-such-port does not exist; plug the adapter "
                      "in, or name its port with --port PATH\n"
                      "HALVERN: No <wireless update adapter> found, Application halt\n");
    }
}

// One command line, without the program's path, and how it must end. The text need only occur
// somewhere in the output, so a row can quote just the part that matters.
struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string said;  // on stderr, or on stdout for a status of 0
};

TEST(OrlaCli, MisuseEndsWithItsOwnStatusBeforeAnyPortIsTouched) {
    const std::string log = ::testing::TempDir() + "orla-cli-usage.btsnoop";
    // The rows that expect this try a line feed, ESC, a tab, DEL and the two-byte forms of U+0085
    // and U+009B.
    const std::string noControl =
        "--station takes a name without control characters (a line break, ESC)";
    // Each bad sequence consists of bytes from 0x80 up, so a search for bytes below 0x20 would
    // miss it: C0 8A is a line feed spelt in two bytes, ED A0 80 is a surrogate, F5 lies beyond
    // the last code point, and E2 82 lacks its third byte.
    const std::string notUtf8 =
        "--station takes a name in UTF-8 (not overlong, no surrogates, no stray bytes)";
    // A word that starts with a dash is not taken as the value here: "--retries -1" says that a
    // number is needed, while "--retries 10" is read and refused as out of range. One station name
    // is split into two literals because a hex escape takes in every hex digit that follows, and
    // "\x9b31" would be a single escape.
    const UsageCase cases[] = {
        {{"--port"}, 64, "--port needs a path"},
        {{"--port="}, 64, "--port needs a path"},
        {{"--port", "--help"}, 64, "--port needs a path"},
        {{"--hci-log", "--port", "/dev/ttyACM0"}, 64, "--hci-log needs a file name"},
        {{"--hci-log", log, "--hci-log", log}, 64, "--hci-log given twice"},
        {{"--version", "--port", "/dev/ttyACM0"}, 64, "--version takes no other arguments"},
        {{"--hci-log", "/nonexistent/orla/run.btsnoop"},
         73,
         "cannot create the HCI log /nonexistent/orla/run.btsnoop: No such file or directory"},
        {{"--frobnicate"}, 64, "unknown option '--frobnicate'"},
        {{"--address", "A0:B1:C2:D3:E4"},
         64,
         "--address takes six pairs of hex digits separated by colons, most significant first, "
         "like A0:B1:C2:D3:E4:F5; not 'A0:B1:C2:D3:E4'"},
        {{"--address=A0:B1:C2:D3:E4:F5", "--address=A0:B1:C2:D3:E4:F6"},
         64,
         "--address given twice"},
        {{"--scan", "--repeat"}, 64, "--scan only lists who is in range"},
        {{"--firmware"}, 64, "--firmware needs a file name"},
        {{"--check-firmware"}, 64, "--check-firmware needs a file name"},
        {{"--check-firmware", "app.hex", "--port", "/dev/ttyACM0"},
         64,
         "--check-firmware only checks a file; it takes no other option"},
        {{"--check-firmware", "app.hex", "--all-adapters"},
         64,
         "--check-firmware only checks a file; it takes no other option"},
        {{"--retries", "10"}, 64, "--retries takes a number from 0 to 9; not '10'"},
        {{"--retries=x"}, 64, "--retries takes a number from 0 to 9; not 'x'"},
        {{"--retries", "-1"}, 64, "--retries needs a number from 0 to 9"},
        {{"--retries", "1", "--retries", "2"}, 64, "--retries given twice"},
        {{"--scan", "--retries", "1"}, 64, "--scan only lists who is in range"},
        {{"--all-adapters", "--address", "A0:B1:C2:D3:E4:F5"},
         64,
         "--all-adapters lets each adapter choose its accessories; it takes no --address"},
        {{"--scan", "--all-adapters"}, 64, "it takes no --address or --scan"},
        {{"--pace"}, 64, "--pace needs send or answer"},
        {{"--port", "/dev/orla-no-such-port", "--pace", "fast"},
         64,
         "--pace takes send or answer; not 'fast'"},
        {{"--pace=Send"}, 64, "--pace takes send or answer; not 'Send'"},
        {{"--pace", "send", "--pace=answer"}, 64, "--pace given twice"},
        {{"--scan", "--pace", "send"}, 64, "--scan only lists who is in range"},
        {{"--check-firmware", "app.hex", "--pace", "answer"},
         64,
         "--check-firmware only checks a file; it takes no other option"},
        {{"--record", "postgresql://db/orla", "--station", "line1\npc2"}, 64, noControl},
        {{"--record", "postgresql://db/orla", "--station", "pc2\x1b[2J"}, 64, noControl},
        {{"--record", "postgresql://db/orla", "--station=pc\t2"}, 64, noControl},
        {{"--record", "postgresql://db/orla", "--station", "pc2\x7f"}, 64, noControl},
        {{"--record", "postgresql://db/orla", "--station", "pc2\xc2\x85"}, 64, noControl},
        {{"--record", "postgresql://db/orla", "--station",
          "pc2\xc2\x9b"
          "31m"},
         64,
         noControl},
        // An overlong line break or ESC would slip past a check of bytes.
        {{"--record", "postgresql://db/orla", "--station", "line1\xc0\x8apc2"}, 64, notUtf8},
        {{"--record", "postgresql://db/orla", "--station=pc2\xc1\x9b[2J"}, 64, notUtf8},
        {{"--record", "postgresql://db/orla", "--station", "pc\xed\xa0\x80"}, 64, notUtf8},
        {{"--record", "postgresql://db/orla", "--station", "pc\xf5\x80\x80\x80"}, 64, notUtf8},
        {{"--record", "postgresql://db/orla", "--station", "pc\xe2\x82"}, 64, notUtf8},
        {{"--upgrade-record"}, 64, "--upgrade-record upgrades a record: give --record URL"},
        {{"--upgrade-record", "--scan"}, 64, "--upgrade-record upgrades a record: give --record"},
        {{"--record", "postgresql://db/orla", "--upgrade-record", "--port", "/dev/ttyACM0"},
         64,
         "--upgrade-record only upgrades the record; it takes --record URL and no other option"},
        {{"--upgrade-record", "--record=postgresql://db/orla", "--scan"},
         64,
         "--upgrade-record only upgrades the record; it takes --record URL and no other option"},
        {{"--version"},
         0,
         "orla-cli " ORLA_VERSION " (record version " + std::to_string(line::kRecordVersion) +
             ")\n"},
        {{"--help"},
         0,
         "73 an output file cannot be created, the report read, or the line's database refused\n"
         "the station (or its record takes only newer stations, or is too old for this one);\n"
         "130 interrupted (Ctrl-C)"},
    };
    const std::string errPath = ::testing::TempDir() + "orla-cli-usage.stderr";
    for (const auto& c : cases) {
        std::vector<std::string> argv{ORLA_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto cli = test::Start(argv, errPath);
        // Stdout is drained before the wait; a child blocked on a full pipe, as a long help text
        // might cause, would otherwise never end.
        const std::string out = test::ReadAll(cli.out);
        std::fclose(cli.out);
        // Labels a failure with the first two words. Reading the first without a check needs rows
        // that are not empty, which holds for each row above.
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(test::Wait(cli.pid), c.status) << what;
        // What was asked for, the help or the version, goes to stdout, and a refusal goes to
        // stderr.
        const std::string shown = c.status == 0 ? out : test::FileText(errPath);
        EXPECT_NE(shown.find(c.said), std::string::npos) << what << ": " << shown;
        // A script that reads stdout must not take an error for a result.
        if (c.status != 0) {
            EXPECT_EQ(out, "") << what;
        }
        // Whatever the arguments held, a reason is printed without raw control characters.
        EXPECT_FALSE(HoldsControlCharacter(shown)) << what;
    }
}

// The host name names the station unless --station does, and is refused as --station would be:
// each row runs orla-cli in a UTS namespace of its own, under a host name set there.
TEST(OrlaCli, AHostNameThatCannotNameTheStationEndsWithAUsageError) {
    const struct {
        const char* host;
        const char* said;
    } cases[] = {
        {"line1\xc0\x8apc2",
         "orla-cli: the host name cannot name the station in the record, which takes a name in "
         "UTF-8 (not overlong, no surrogates, no stray bytes): name the station with --station\n"},
        {"pc\xed\xa0\x80",
         "orla-cli: the host name cannot name the station in the record, which takes a name in "
         "UTF-8 (not overlong, no surrogates, no stray bytes): name the station with --station\n"},
        {"line1\x1b[2Jpc2",
         "orla-cli: the host name cannot name the station in the record, which takes a name "
         "without control characters (a line break, ESC): name the station with --station\n"},
    };
    // Differs from the expected 64 and from the 1 and 127 used below, so a machine that forbids
    // namespaces skips the test instead of failing it.
    constexpr int kNoNamespace = 125;
    const std::string errPath = ::testing::TempDir() + test::OwnName("orla-cli-host.stderr");
    for (const auto& c : cases) {
        // Forked by hand, because the host name has to be set after the fork and before the
        // executable starts. The new namespace keeps that name away from the test process and from
        // the machine.
        const pid_t cli = fork();
        ASSERT_GE(cli, 0);
        if (cli == 0) {
            // Without root, a user namespace of its own lets it name its host.
            if (unshare(CLONE_NEWUTS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0)
                _exit(kNoNamespace);
            // The call takes a length and no terminator, so these bytes reach the kernel as they
            // are, valid UTF-8 or not.
            if (sethostname(c.host, std::strlen(c.host)) != 0) _exit(kNoNamespace);
            // From here on stderr holds only what the parent will compare. The child leaves
            // through _exit, which skips the exit handlers and the buffered output it inherited
            // from the test process.
            if (!std::freopen(errPath.c_str(), "w", stderr) ||
                !std::freopen("/dev/null", "w", stdout))
                _exit(1);
            // No --station is given, so the host name has to serve. Neither the database nor the
            // port named here can be used, yet the status must be 64: the name is judged first.
            execl(ORLA_CLI_PATH, ORLA_CLI_PATH, "--record", "postgresql://127.0.0.1:1/orla",
                  "--port", "/dev/orla-no-such-port", nullptr);
            // Reached only when execl fails, as it does not return otherwise; 127 is the shell's
            // status for a command that could not be run.
            _exit(127);
        }
        const int status = test::Wait(cli);
        if (status == kNoNamespace) GTEST_SKIP() << "this machine lets no process name its host";
        EXPECT_EQ(status, 64) << c.host;
        EXPECT_EQ(test::FileText(errPath), c.said);
    }
    std::filesystem::remove(errPath);
}

// A connection string given where another value was meant is echoed without its password.
TEST(OrlaCli, AStrayConnectionStringIsNeverEchoedWithItsPassword) {
    // The password comes in four shapes: in a URL's user part, as a keyword, as a query parameter
    // and in quotes with a space inside. For the misspelt option nothing after the first equals
    // sign is echoed, so there is no password left to mask.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"--repeat", "postgresql://station:secret@db/orla"},
         64,
         "unknown option 'postgresql://station:***@db/orla'"},
        {{"--repeat", "--address", "host=db user=station password=secret"},
         64,
         "not 'host=db user=station password=***'"},
        {{"--pace", "postgresql://station@db/orla?password=secret"},
         64,
         "not 'postgresql://station@db/orla?password=***'"},
        {{"--recrod=host=db password='se cret'"}, 64, "unknown option '--recrod'"},
        {{"--repeat", "--report", "postgresql://station:secret@db/orla"},
         73,
         "cannot create the report postgresql://station:***@db/orla: "},
    };
    const std::string errPath = ::testing::TempDir() + "orla-cli-stray.stderr";
    for (const auto& c : cases) {
        std::vector<std::string> argv{ORLA_CLI_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.said);
        const auto cli = test::Start(argv, errPath);
        EXPECT_EQ(test::ReadAll(cli.out), "");
        std::fclose(cli.out);
        EXPECT_EQ(test::Wait(cli.pid), c.status);
        const std::string said = test::FileText(errPath);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("secret"), std::string::npos) << said;
        // Meant for the quoted password 'se cret': a mask that stopped at the space would leave
        // "cret" behind, which the search for "secret" would not notice.
        EXPECT_EQ(said.find("cret"), std::string::npos) << said;
    }
}

// A minimum signal that cannot be used ends orla-cli with the reason before the adapter's port
// gets a single byte, in every mode that takes one.
TEST(OrlaCli, AMinimumSignalOutOfRangeNotANumberOrGivenTwiceIsRefusedWithoutAByteToThePort) {
    const std::string summary = ::testing::TempDir() + "orla-cli-min-rssi-summary.txt";
    SimProcess sim(ORLA_SIM_PATH, {"--summary", summary});
    const std::string range = "--min-rssi takes a number of dBm from -127 to 20; not ";
    // Valid values are mostly negative, so "-128" is read as a number here despite its dash, while
    // "--repeat" in the same place counts as a missing value. -128 and 21 lie one step outside the
    // range on either side.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--min-rssi", "-128"}, range + "'-128'"},
        {{"--repeat", "--min-rssi=21"}, range + "'21'"},
        {{"--all-adapters", "--min-rssi", "near"}, range + "'near'"},
        {{"--min-rssi", "-60.5", "--retries", "2"}, range + "'-60.5'"},
        {{"--min-rssi="}, "--min-rssi needs a number of dBm from -127 to 20"},
        {{"--min-rssi", "--repeat"}, "--min-rssi needs a number of dBm from -127 to 20"},
        {{"--min-rssi", "-60", "--min-rssi", "-70"}, "--min-rssi given twice"},
        {{"--scan", "--min-rssi", "-60"},
         "--scan only lists who is in range; it takes no --address, --firmware, --repeat, "
         "--report, --retries, --min-rssi, --pace or --record"},
    };
    const std::string errPath = ::testing::TempDir() + "orla-cli-min-rssi.stderr";
    for (const auto& c : cases) {
        // The simulator's port is a working one, so a run that went on by mistake would leave its
        // mark in the summary.
        std::vector<std::string> argv{ORLA_CLI_PATH, "--port", sim.Port()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.said);
        const auto cli = test::Start(argv, errPath);
        EXPECT_EQ(test::ReadAll(cli.out), "");
        std::fclose(cli.out);
        EXPECT_EQ(test::Wait(cli.pid), 64);
        // The whole of stderr is compared, so one reason and the hint are all that may be printed.
        EXPECT_EQ(test::FileText(errPath), "orla-cli: " + c.said + "\nTry 'orla-cli --help'.\n");
    }
    // The simulator is stopped before its summary is read, so the counts cover all of the runs
    // above.
    EXPECT_EQ(sim.Stop(), 0);
    const std::string commands = test::FileText(summary);
    // Two counts are needed: bytes that do not add up to a command would leave the first at zero
    // and show only in the second.
    EXPECT_NE(commands.find("commands: 0\nunframed bytes: 0\n"), std::string::npos) << commands;
}

// The built-in image as the sample generator writes it, raw and as Intel HEX: the same bytes
// to send, so the same figures, which are those of the embedded image's blocks.
TEST(OrlaCli, CheckFirmwareGivesTheSameFiguresForAnImageRawAndAsIntelHex) {
    const std::string folder = ::testing::TempDir() + "orla-cli-check-firmware";
    // Both rounds fill the same folder, one with the raw images and one with the Intel HEX files,
    // so the pair compared below lies side by side.
    for (const std::vector<std::string>& maker :
         {std::vector<std::string>{ORLA_MAKE_FIRMWARE_PATH, folder},
          {ORLA_MAKE_FIRMWARE_PATH, "--hex", folder}}) {
        const auto made = test::Start(maker);
        test::ReadAll(made.out);
        std::fclose(made.out);
        // Asserted, since without these files the rest of the test would have nothing to check.
        ASSERT_EQ(test::Wait(made.pid), 0);
    }
    const auto image = FirmwareImage(kUpdateImageId);
    // The expected figures are worked out from the embedded image: what is sent starts at the
    // application's offset, not at the first byte of the image.
    std::vector<std::uint8_t> sent(image.begin() + kApplicationOffset, image.end());
    // The last block goes out whole, so the fill bytes that complete it count in both checksums.
    sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    char figures[160];
    // The first figure is the size of the whole image, whereas the CRC and the sum cover only the
    // padded bytes that are sent.
    std::snprintf(
        figures, sizeof figures,
        "image-bytes: %zu\nblocks: %zu\ncrc16-arc: 0x%04X\nsum: 0x%04X\nverdict: usable\n",
        image.size(), BlockCount(image.size()), Crc16Arc(0, sent), ByteSum(0, sent));
    const std::string errPath = ::testing::TempDir() + "orla-cli-check-firmware.stderr";
    for (const auto& [file, format] : {std::pair{"135.bin", "raw"}, {"135.hex", "intel-hex"}}) {
        SCOPED_TRACE(file);
        const auto cli =
            test::Start({ORLA_CLI_PATH, "--check-firmware", folder + "/" + file}, errPath);
        const std::string out = test::ReadAll(cli.out);
        std::fclose(cli.out);
        EXPECT_EQ(test::Wait(cli.pid), 0);
        EXPECT_EQ(out, "format: " + std::string(format) + "\n" + figures);
        EXPECT_EQ(test::FileText(errPath), "");
    }

    // A refused file: one line on stderr naming the file and the reason, nothing on stdout.
    const std::string other = folder + "/130.hex";
    std::string text = test::FileText(other);
    // The pattern is the start of the second record: 16 data bytes for address 0x0010. Turning 02
    // into 12 raises the record's sum by 0x10, so the checksum it calls for falls from 0x68 to
    // 0x58, while the file still says 0x68. The replacement is as long as the original, so the
    // record's length stays right and only the checksum can be at fault. If the pattern were
    // absent, replace would throw and the test would fail.
    text.replace(text.find(":10001000FFFFFF02"), 17, ":10001000FFFFFF12");
    // Binary mode writes the line ends back as they were read.
    std::FILE* file = std::fopen(other.c_str(), "wb");
    std::fputs(text.c_str(), file);
    std::fclose(file);
    const auto cli = test::Start({ORLA_CLI_PATH, "--check-firmware", other}, errPath);
    EXPECT_EQ(test::ReadAll(cli.out), "");
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 64);
    EXPECT_EQ(test::FileText(errPath),
              "orla-cli: the firmware " + other +
                  ", line 2: checksum 0x68, but the record's bytes call for 0x58\n");
}

TEST(OrlaMakeFirmware, MisuseIsAUsageErrorThatMakesNoFolder) {
    // In the misuse rows a word is either an option with no folder after it or follows an option
    // the tool does not know.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--hex"}, 64}, {{}, 64}, {{"--hex", "--help"}, 64}, {{"--bin", "samples"}, 64},
        {{"--help"}, 0},
    };
    const std::string errPath = ::testing::TempDir() + "orla-make-firmware-usage.stderr";
    for (const auto& c : cases) {
        std::vector<std::string> argv{ORLA_MAKE_FIRMWARE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto maker = test::Start(argv, errPath);
        test::ReadAll(maker.out);
        std::fclose(maker.out);
        const std::string what = c.args.empty() ? "no argument" : c.args[0];
        EXPECT_EQ(test::Wait(maker.pid), c.status) << what;
        // The usage goes to stderr in each row, for --help as well.
        EXPECT_NE(test::FileText(errPath).find("usage: orla-make-firmware [--hex] FOLDER"),
                  std::string::npos)
            << what;
        // The names are relative, so this looks in the working directory, which the child shares:
        // no "--hex" or "samples" folder may appear there.
        for (const std::string& arg : c.args)
            EXPECT_FALSE(std::filesystem::exists(arg)) << what;
    }
}

TEST(OrlaCli, CtrlCEndsWith130AndSaysTheUpdateMustBeRunAgain) {
    // A second Ctrl-C from an impatient user must change neither the status nor the message.
    for (const int interrupts : {1, 2}) {
        SimProcess sim(ORLA_SIM_PATH);
        const std::string errPath = ::testing::TempDir() + "orla-cli-interrupt.stderr";
        auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port()}, errPath);
        // The signal must meet a run that is under way; sent any sooner, it could end the process
        // before the program is ready for it.
        EXPECT_EQ(test::ReadLine(cli.out), "Open <wireless update adapter> success\n");
        const auto start = std::chrono::steady_clock::now();
        // The child has not been waited for yet, so its process id cannot have passed to another
        // process even if the first signal already ended it.
        for (int i = 0; i < interrupts; ++i)
            kill(cli.pid, SIGINT);
        // 130 is 128 plus SIGINT's number, 2, the status a shell reports for an interrupted
        // command.
        EXPECT_EQ(test::Wait(cli.pid), 130) << interrupts;
        // The limit shows that the interrupt cuts the run short instead of waiting for the update
        // to finish.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        std::fclose(cli.out);
        EXPECT_NE(test::FileText(errPath).find("the update did not finish; run it again"),
                  std::string::npos)
            << test::FileText(errPath);
    }
}

}  // namespace
}  // namespace orla
