// orla-cli on the service bench and the production line, against orla-sim: listing who is in
// range, choosing the accessory and the image, updating one accessory after another, the
// report, Ctrl-C, two sessions on two adapters sharing a bench, and one orla-cli driving three.
// Each run sends a small image, so that it takes about 10 s (mostly the pauses of the stages),
// not 85.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "process.h"
#include "sample_image.h"
#include "update/checksum.h"
#include "update/firmware.h"
#include "update/firmware_file.h"
#include "update/intel_hex.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SimProcess;
using test::WaitUntil;

using test::Contains;
using test::Count;
using test::kBanner;
using test::kFirst;
using test::kSecond;

// A session interrupted after this log line came the Nth time.
struct InterruptCase {
    // Goes to SCOPED_TRACE, so that a failure in a loop over cases names the one that failed. It
    // may be empty where a test has a single case.
    const char* what;
    // Adds --repeat to the command line, and also settles how many rows of the report must say
    // interrupted: none in a session, one in a single run.
    bool repeat;
    // The values for --device, one for each accessory. An accessory with ",arrive=60" is out of
    // range when the session starts, which gives a scan that finds nobody.
    std::vector<std::string> devices;
    // The whole log line without its line end, as ReadUntil compares whole lines and adds the
    // newline itself.
    std::string interruptAfter;
    // With two accessories and the line that opens the sending of blocks, 2 means the moment when
    // the first update is over and the second is under way.
    int times;
    // The number of SIGINTs sent, 200 ms apart. The second one is what turns "finish, then end"
    // into "end at once".
    int interrupts;
    // 0 for a session that ended in good order, 130 (128 + SIGINT's 2) for an update that was cut
    // short.
    int status;
    int reported;  // report lines after the header
    // Interrupt also reads this as the kind of case: 2 means that an update was left to finish
    // after the Ctrl-C, so one more banner and more than 5 s are expected; with another value no
    // banner may follow and the end must come within 1.5 s.
    int updated;   // accessories updated
    // Text that orla-cli's stderr must contain once it has ended.
    std::string said;
};

// Runs both programs for real and compares what they leave behind: orla-cli's log, stderr and
// report on one side, the simulator's own summary of what each accessory received on the other. A
// claim of success therefore counts only when the accessory's side agrees. The files lie in the
// test's folder, and the cases of one test share it, so a case finds what the case before it left
// there.
class ProductionLine : public test::BenchFolderTest {
  protected:
    ProductionLine() : BenchFolderTest("orla-") {}

    // A raw firmware file of the accessory's layout: the embedded resident region, then `sent`
    // bytes that open with a long jump and end on a programmed byte.
    std::vector<std::uint8_t> WriteFirmware(const std::string& path, std::size_t sent) const {
        // The bytes are returned as well as written, so that a test can work out the expected
        // checksums from them or spoil a copy. With `sent` 0 the file is the resident region
        // alone, which orla-cli must refuse.
        const auto bytes = test::SampleImage(sent);
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return bytes;
    }

    // Replaces what the file held. The stream is a temporary that closes at the end of the
    // statement, so the content is complete on disk before a child process is started to read it;
    // binary mode keeps every byte as given.
    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // orla-sim with these accessories and a 1 s scan; its summary goes to `summary`.
    static std::vector<std::string> Bench(const std::vector<std::string>& devices,
                                          const std::string& summary) {
        // An empty list of devices adds no --device at all. A bench with nobody on it is asked for
        // by the caller with --no-devices.
        std::vector<std::string> options{"--scan-time", "1", "--summary", summary};
        for (const auto& device : devices) {
            options.push_back("--device");
            options.push_back(device);
        }
        return options;
    }

    // Runs orla-cli against orla-sim and interrupts it as the case says.
    void Interrupt(const InterruptCase& c);
};

// The summary line orla-sim writes for an accessory that received `image` as sent (the
// application region, the last block filled) `times` times, or nothing.
std::string AccessoryLine(const std::string& address, std::span<const std::uint8_t> image,
                          int times) {
    // For 0 times this stays empty, and the line then says "transfers 0, finishes 0, image 0
    // bytes". Finding that line is stronger than finding no line: it shows that the accessory was
    // on the bench and received nothing.
    std::vector<std::uint8_t> sent;
    if (times > 0) {
        // The resident region is in the firmware file but is never sent, so what the accessory
        // holds begins at kApplicationOffset.
        sent.assign(image.begin() + kApplicationOffset, image.end());
        // BlockCount takes the size of the whole image and gives the blocks of the application
        // region alone: for an image of 10240 + 100 bytes it is 7. The last block's free bytes are
        // filled, and they count in the size, the CRC and the byte sum.
        sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    }
    char line[200];
    // Transfers and finishes are both `times`, so an update that was begun and broken off matches
    // neither the line for 1 nor the line for 0. The newline at the end makes a search for this
    // text match up to the end of the line.
    std::snprintf(line, sizeof line,
                  "accessory %s: transfers %d, finishes %d, image %zu bytes, CRC-16/ARC 0x%04X, "
                  "byte sum 0x%04X\n",
                  address.c_str(), times, times, sent.size(), Crc16Arc(0, sent), ByteSum(0, sent));
    return line;
}

// Runs an orla-cli --repeat session until its stderr satisfies `enough` (a test failure if not
// within the time), then ends it with Ctrl-C, which must end it with status 0; its stderr.
std::string SessionUntil(const std::vector<std::string>& argv, const std::string& errPath,
                         const std::function<bool(const std::string& err)>& enough,
                         std::chrono::seconds within) {
    auto cli = test::Start(argv, errPath);
    // A long session's log outgrows the pipe: read as it comes, so that orla-cli never waits.
    std::thread reader([&cli] { test::ReadAll(cli.out); });
    // An expectation rather than an assertion, as the function must go on after a timeout: the
    // child still has to be ended and the thread joined, and a std::thread destroyed while
    // joinable terminates the whole test program.
    EXPECT_TRUE(WaitUntil([&] { return enough(test::FileText(errPath)); }, within))
        << test::FileText(errPath);
    // The order matters from here on. A --repeat session does not end by itself, so the reader
    // sees the end of the pipe only after the signal; the stream may be closed only when the
    // reader has left it.
    kill(cli.pid, SIGINT);
    reader.join();
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 0) << test::FileText(errPath);
    // Read again now that the process has ended, so that the caller also gets the closing lines,
    // such as the count of updated and failed.
    return test::FileText(errPath);
}

// Reads the log until this line has come `times` times; false when the log ended first.
bool ReadUntil(std::FILE* log, const std::string& line, int times = 1) {
    // An empty string from ReadLine means the end of the stream, not an empty line of the log,
    // which comes as "\n". Whatever follows the last match stays in the stream for the caller to
    // read.
    for (int seen = 0; seen < times;) {
        const std::string got = test::ReadLine(log);
        if (got.empty()) return false;
        // The whole line has to match. With --all-adapters each line starts with its port in
        // brackets, so the test of that mode counts its lines with ends_with instead.
        if (got == line + "\n") ++seen;
    }
    return true;
}

TEST_F(ProductionLine, ScanListsEveryoneWhoAnsweredAndTouchesNoAccessory) {
    // `listed` is the whole of stdout, compared exactly, as a script would read it; `said` only
    // has to occur in stderr, where the log goes in this mode.
    const struct {
        const char* what;
        std::vector<std::string> devices;
        std::string listed;
        std::string said;
    } cases[] = {
        {"two RV-KT9 and a thermometer",
         {"address=" + kFirst, "address=" + kSecond + ",address-type=1,rssi=-71",
          "name=Thermo-3,address=0C:1D:2E:3F:40:51,rssi=-80"},
         kFirst + "  public   -55 dBm  RV-KT9\n" + kSecond + "  random   -71 dBm  RV-KT9\n" +
             "0C:1D:2E:3F:40:51  public   -80 dBm  Thermo-3  (not an RV-KT9)\n",
         "    Found 1 wireless device   :    Thermo-3\n    Device discovery success\n"},
        {"nobody in range", {}, "", "orla-cli: no device answered the scan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string summary = Path("scan-summary.txt");
        std::vector<std::string> bench = Bench(c.devices, summary);
        if (c.devices.empty()) bench.push_back("--no-devices");
        SimProcess sim(ORLA_SIM_PATH, bench);
        const std::string errPath = Path("scan.stderr");
        auto cli = test::Start({ORLA_CLI_PATH, "--scan", "--port", sim.Port()}, errPath);
        // Stdout is read to its end before the wait. The other way round, a child with more to say
        // than the pipe holds would block on its write, and the test would wait for it forever.
        // The tests below keep to the same order.
        const std::string out = test::ReadAll(cli.out);
        std::fclose(cli.out);
        // Nobody in range is an answer to --scan, not a failure: both cases end with 0, while an
        // update that finds no accessory ends with 1.
        EXPECT_EQ(test::Wait(cli.pid), 0) << test::FileText(errPath);
        EXPECT_EQ(out, c.listed);
        EXPECT_TRUE(Contains(test::FileText(errPath), c.said)) << test::FileText(errPath);
        // The whole scan ran: no cancel, no link, no write.
        EXPECT_EQ(sim.Stop(), 0);
        // The summary is read only after Stop has waited for the simulator's end, so that nothing
        // is still to be written to it. Every test here keeps this order.
        const std::string commands = test::FileText(summary);
        EXPECT_TRUE(Contains(commands, "0xFE04 GAP_DeviceDiscoveryRequest 1")) << commands;
        for (const char* opcode : {"0xFE05", "0xFE09", "0xFDB6"})
            EXPECT_FALSE(Contains(commands, opcode)) << opcode << "\n" << commands;
    }
}

TEST_F(ProductionLine, AddressTakesThatAccessoryAndFirmwareSendsThatFile) {
    // 100 bytes past the resident region: 7 blocks, the last one filled; sent from Intel HEX.
    const auto image = WriteFirmware(Path("app.bin"), 100);
    const std::string firmware = Path("app.hex");
    // The image in memory stays the reference: the accessory must receive the same bytes whether
    // they were read from raw binary or from Intel HEX.
    WriteFile(firmware, orla::WriteIntelHex(image));
    const struct {
        const char* what;
        std::string address;
        int status;
        std::string logged;
        int secondUpdated;
    } cases[] = {
        {"the second RV-KT9", kSecond, 0, kBanner, 1},
        {"an address not in range", "0C:1D:2E:3F:40:51", 1,
         "    Device discovery success\n    RV-KT9 no found, please check RV-KT9\n", 0},
    };
    // Neither case asks for the first accessory, so both must say that it was passed over and
    // leave it untouched. In the second case the second accessory is not the one asked for either,
    // and the run ends with 1 after the scan.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string summary = Path("address-summary.txt");
        // A fresh simulator for each case, so that the counts in its summary start from zero and
        // belong to this case alone.
        SimProcess sim(ORLA_SIM_PATH, Bench({"address=" + kFirst, "address=" + kSecond}, summary));
        const std::string errPath = Path("address.stderr");
        auto cli = test::Start(
            {ORLA_CLI_PATH, "--port", sim.Port(), "--address", c.address, "--firmware", firmware},
            errPath);
        const std::string log = test::ReadAll(cli.out);
        std::fclose(cli.out);
        EXPECT_EQ(test::Wait(cli.pid), c.status) << log << test::FileText(errPath);
        EXPECT_TRUE(Contains(log, c.logged)) << log;
        const std::string err = test::FileText(errPath);
        const SentFigures sent = FiguresOfSent(image);
        char shown[160];
        // The two sizes are of different things: the bytes are those of the whole image, 10240 +
        // 100 = 10340, while the blocks and both checksums are of what is sent, 7 blocks past the
        // resident region.
        std::snprintf(
            shown, sizeof shown,
            ": intel-hex, %zu bytes, %zu blocks; what is sent has CRC-16/ARC 0x%04X, byte sum "
            "0x%04X\n",
            image.size(), sent.blocks, sent.crc16Arc, sent.sum);
        EXPECT_TRUE(Contains(err, "orla-cli: firmware " + firmware + shown)) << err;
        EXPECT_TRUE(Contains(err, "orla-cli: passed over RV-KT9 " + kFirst + ": only " + c.address +
                                      " is to be updated"))
            << err;
        EXPECT_EQ(sim.Stop(), 0);
        const std::string accessories = test::FileText(summary);
        EXPECT_TRUE(Contains(accessories, AccessoryLine(kFirst, image, 0))) << accessories;
        EXPECT_TRUE(Contains(accessories, AccessoryLine(kSecond, image, c.secondUpdated)))
            << accessories;
    }
}

// Folders as people name them, in their own script and with spaces: the firmware, the HCI log,
// the report and the locks in them, and a refused file named by its path as given.
TEST_F(ProductionLine, FilesInFoldersNamedInAnyScriptAreReadAndWritten) {
    for (const char* name : {"固件 张伟", "José Müller", "Отчёт за май", "运行 时"})
        fs::create_directory(Path(name));
    // Children inherit the environment when they are forked, so this has to come before Start.
    // orla-cli then makes its lock folder inside this one, which is checked below. No path here
    // needs quoting, as Start calls execv without a shell.
    setenv("XDG_RUNTIME_DIR", Path("运行 时").c_str(), 1);
    const std::string firmware = Path("固件 张伟/RV-KT9 固件.bin");
    const auto image = WriteFirmware(firmware, 100);
    const std::string hciLog = Path("José Müller/run café.btsnoop");
    const std::string report = Path("Отчёт за май/линия 1.csv");
    const std::string summary = Path("scripts-summary.txt");
    SimProcess sim(ORLA_SIM_PATH, Bench({"address=" + kFirst}, summary));
    const std::string errPath = Path("scripts.stderr");
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware", firmware,
                            "--hci-log", hciLog, "--report", report},
                           errPath);
    const std::string log = test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 0) << log << test::FileText(errPath);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_TRUE(Contains(test::FileText(summary), AccessoryLine(kFirst, image, 1)));
    // The length is given because the signature ends in a zero byte. Built from the literal alone,
    // the string would stop before it and only seven bytes would be compared.
    EXPECT_TRUE(test::FileText(hciLog).starts_with(std::string("btsnoop\0", 8)));
    EXPECT_TRUE(Contains(test::FileText(report), "," + kFirst + ","));
    EXPECT_TRUE(fs::is_directory(Path("运行 时/orla")));

    const std::string missing = Path("Отчёт за май/нет 固件.hex");
    const auto check = test::Start({ORLA_CLI_PATH, "--check-firmware", missing}, errPath);
    std::fclose(check.out);
    EXPECT_EQ(test::Wait(check.pid), 64);
    // Compared whole rather than searched, so that the path must come out byte for byte as it was
    // given and nothing else may be said.
    EXPECT_EQ(test::FileText(errPath), "orla-cli: the firmware " + missing + " does not exist\n");
}

TEST_F(ProductionLine, WhatCannotBeUsedIsRefusedBeforeTheAdapterIsTouched) {
    fs::create_directory(Path("a folder"));
    // Exactly the resident region, 10240 bytes, with nothing to send: the largest image that is
    // still too small.
    WriteFirmware(Path("resident-only.bin"), 0);
    // One byte over the flash: 131073 - 10240 = 120833 bytes after the resident region make a file
    // of 131073 bytes, just past the limit of 131072.
    auto image = WriteFirmware(Path("too-large.bin"), kFlashSize + 1 - kApplicationOffset);
    // The same buffer, cut to an acceptable size, serves the files that follow, each with one
    // fault of its own, so that a refusal for size cannot hide the one that is meant.
    image.resize(kApplicationOffset + 100);
    // One flipped bit inside the resident region is enough to make it another accessory's. The
    // same XOR after the file is written puts the byte back.
    image[0x0003] ^= 0x01;
    WriteFile(Path("other.hex"), orla::WriteIntelHex(image));
    image[0x0003] ^= 0x01;
    // The application region must open with a long jump, whose first byte is 0x02; any other value
    // there will do for this case.
    image[kApplicationOffset] = 0x12;
    WriteFile(Path("no-jump.bin"), std::string(image.begin(), image.end()));
    std::string cutShort = orla::WriteIntelHex(image);
    // Drops the end-of-file record and whatever follows it; the records before it stay whole. The
    // image still has the wrong first byte from the step above, so the expected "it is cut short"
    // also shows that the missing end is found before the content is judged.
    cutShort.resize(cutShort.rfind(":00000001FF"));
    WriteFile(Path("cut-short.hex"), cutShort);
    // The status tells the two kinds of refusal apart: 64 for a firmware file that cannot be used,
    // 73 for a report or a lock folder that cannot be.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {"missing firmware", {"--firmware", Path("missing.bin")}, 64, "does not exist"},
        {"firmware that is a folder", {"--firmware", Path("a folder")}, 64, "cannot read"},
        {"firmware of the resident region alone",
         {"--firmware", Path("resident-only.bin")},
         64,
         "holds an image of only 10240 bytes"},
        {"firmware larger than the flash",
         {"--firmware", Path("too-large.bin")},
         64,
         "larger than the accessory's flash of 131072 bytes"},
        {"firmware of another resident region",
         {"--firmware", Path("other.hex")},
         64,
         "differs from the accessory's at 0x0003"},
        {"firmware without the long jump",
         {"--firmware", Path("no-jump.bin")},
         64,
         "the byte at 0x2800 is 0x12, not 0x02"},
        {"Intel HEX cut short", {"--firmware", Path("cut-short.hex")}, 64, "it is cut short"},
        {"a report that cannot be created",
         {"--report", Path("no-such-folder/report.csv")},
         73,
         "cannot create the report"},
        {"a lock folder open to others", {"--repeat"}, 73, "is not a folder of yours alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case with the report also expects 73, hence the look at the argument. The folder is
        // made only when this last case comes, because it stays open to others from then on; a
        // case added after it would find it so.
        if (c.status == 73 && c.args[0] == "--repeat") {
            fs::create_directory(Path("orla"));
            // Set in a step of its own, since the mode of a newly created folder is reduced by the
            // umask and might not be open to others at all.
            fs::permissions(Path("orla"), fs::perms::all);
        }
        const std::string summary = Path("refused-summary.txt");
        SimProcess sim(ORLA_SIM_PATH, {"--summary", summary});
        std::vector<std::string> argv{ORLA_CLI_PATH, "--port", sim.Port()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string errPath = Path("refused.stderr");
        auto cli = test::Start(argv, errPath);
        // Stdout must be empty: a refusal comes before the first line of the log, even the one
        // about opening the adapter.
        EXPECT_EQ(test::ReadAll(cli.out), "");
        std::fclose(cli.out);
        EXPECT_EQ(test::Wait(cli.pid), c.status);
        const std::string err = test::FileText(errPath);
        EXPECT_TRUE(Contains(err, c.said)) << err;
        // One line for one refusal, with no second message that follows from the first.
        EXPECT_EQ(Count(err, "\n"), 1u) << err;
        EXPECT_EQ(sim.Stop(), 0);
        // Both counts matter: no command came over the port, and no stray bytes that form none
        // either.
        EXPECT_TRUE(Contains(test::FileText(summary), "commands: 0\nunframed bytes: 0\n"))
            << test::FileText(summary);
    }
}

// A station beside another: its own accessory is near the adapter, the next table's is heard
// weaker, and answers first.
TEST_F(ProductionLine, MinRssiTakesOnlyAnAccessoryHeardAtLeastThatStrong) {
    const auto image = WriteFirmware(Path("app.bin"), 100);
    // The first accessory is heard at -80 dBm and the second at -45. A limit of -60 lies between
    // them, so only the second may be taken; -44 is 1 dB above the stronger one, so nobody may,
    // and the run ends with 1.
    const struct {
        const char* what;
        std::string minRssi;
        int status;
        std::string said;
        int nearUpdated;
    } cases[] = {
        {"the near one is taken", "-60", 0,
         "orla-cli: passed over RV-KT9 " + kFirst + ": heard at -80 dBm, below --min-rssi -60\n",
         1},
        {"both heard too weak", "-44", 1,
         "orla-cli: scan: every RV-KT9 that answered was heard weaker than --min-rssi; bring it "
         "closer to the adapter\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string summary = Path("min-rssi-summary.txt");
        SimProcess sim(ORLA_SIM_PATH, Bench({"address=" + kFirst + ",rssi=-80",
                                             "address=" + kSecond + ",rssi=-45"},
                                            summary));
        const std::string errPath = Path("min-rssi.stderr");
        auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware", Path("app.bin"),
                                "--min-rssi", c.minRssi},
                               errPath);
        const std::string log = test::ReadAll(cli.out);
        std::fclose(cli.out);
        const std::string err = test::FileText(errPath);
        EXPECT_EQ(test::Wait(cli.pid), c.status) << log << err;
        // Exactly once: a reason that is missing and one that is repeated both fail.
        EXPECT_EQ(Count(err, c.said), 1u) << err;
        EXPECT_EQ(sim.Stop(), 0);
        const std::string accessories = test::FileText(summary);
        EXPECT_TRUE(Contains(accessories, AccessoryLine(kFirst, image, 0))) << accessories;
        EXPECT_TRUE(Contains(accessories, AccessoryLine(kSecond, image, c.nearUpdated)))
            << accessories;
    }
}

// The accessory drops out of its first attempt, comes back heard too weak (carried past the
// next table), then near again: the further attempt waits for it to be near.
TEST_F(ProductionLine, MinRssiRetryWaitsForTheAccessoryToBeHeardThatStrongAgain) {
    const auto image = WriteFirmware(Path("app.bin"), 100);
    const std::string summary = Path("min-rssi-retry-summary.txt");
    // The first attempt is linked after about 1 s and finishes after about 9 s.
    SimProcess sim(ORLA_SIM_PATH, Bench({"address=" + kFirst + ",rssi=-45,leave=4",
                                         "address=" + kFirst + ",rssi=-80,arrive=4,leave=12",
                                         "address=" + kFirst + ",rssi=-45,arrive=12"},
                                        summary));
    const std::string errPath = Path("min-rssi-retry.stderr");
    // --retries counts the further attempts, so 1 allows two in all, the "attempt 2 of 2" looked
    // for below. With none left after the second, an attempt wasted on the weak stretch would fail
    // the run.
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware", Path("app.bin"),
                            "--min-rssi", "-60", "--retries", "1"},
                           errPath);
    const std::string log = test::ReadAll(cli.out);
    std::fclose(cli.out);
    const std::string err = test::FileText(errPath);
    // Taken while heard at -80 dBm, the second attempt's scan would pass it over and fail.
    EXPECT_EQ(test::Wait(cli.pid), 0) << log << err;
    EXPECT_TRUE(Contains(err, "orla-cli: attempt 2 of 2: " + kFirst + " is in range again\n"))
        << err;
    // A scan during the weak stretch would have said that it passed the accessory over at -80 dBm.
    // That these words are missing shows that the second attempt had not begun by then.
    EXPECT_FALSE(Contains(err, "heard at -80 dBm")) << err;
    EXPECT_EQ(sim.Stop(), 0);
    // The summary has a line for each of the three entries although they share an address. Only
    // one of them may show a finished transfer, and it must be of the whole image.
    EXPECT_EQ(Count(test::FileText(summary), AccessoryLine(kFirst, image, 1)), 1u);
}

TEST_F(ProductionLine, RepeatUpdatesEachAccessoryOnceAndReportsEachRun) {
    const std::string firmware = Path("app.bin");
    const auto image = WriteFirmware(firmware, 100);
    const std::string summary = Path("repeat-summary.txt");
    SimProcess sim(ORLA_SIM_PATH, Bench({"address=" + kFirst, "address=" + kSecond}, summary));
    const std::string errPath = Path("repeat.stderr");
    const std::string report = Path("report.csv");
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--repeat", "--firmware", firmware,
                            "--report", report},
                           errPath);
    // Both updated, then a whole scan in which both are passed over.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string err = test::FileText(errPath);
            // Success alone would not do: the scan after it shows that the session goes on, hears
            // both accessories again and takes neither.
            return Count(err, " success ") == 2 && Contains(err, "- no new RV-KT9");
        },
        40s))
        << test::FileText(errPath);
    kill(cli.pid, SIGINT);
    const std::string log = test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 0) << test::FileText(errPath);
    EXPECT_EQ(Count(log, kBanner), 2u) << log;

    const std::string err = test::FileText(errPath);
    EXPECT_TRUE(Contains(err, "orla-cli: passed over RV-KT9 " + kFirst + ": already updated"));
    EXPECT_TRUE(Contains(err, "orla-cli: session over: 2 updated, 0 failed\n")) << err;
    EXPECT_EQ(sim.Stop(), 0);
    const std::string accessories = test::FileText(summary);
    EXPECT_TRUE(Contains(accessories, AccessoryLine(kFirst, image, 1))) << accessories;
    EXPECT_TRUE(Contains(accessories, AccessoryLine(kSecond, image, 1))) << accessories;

    // The report's CRC is that of the whole image, resident region included, and so differs from
    // the one in AccessoryLine, which covers only what was sent. Eight characters hold "0x", four
    // digits and the terminating zero.
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", Crc16Arc(0, image));
    const std::string lines = test::FileText(report);
    EXPECT_TRUE(
        lines.starts_with("time,address,image_crc16_arc,outcome,seconds,attempts,adapter\n"))
        << lines;
    // The header and one row for each accessory. Scans that took nobody leave no row.
    EXPECT_EQ(Count(lines, "\n"), 3u) << lines;
    // The Z is the end of the row's time, so this pins the columns next to one another: time,
    // address, CRC, outcome.
    for (const auto& address : {kFirst, kSecond})
        EXPECT_TRUE(Contains(lines, "Z," + address + "," + crc + ",success,")) << lines;
    // The end of a row: one attempt, then the adapter's port as the last column.
    EXPECT_EQ(Count(lines, ",1," + sim.Port() + "\n"), 2u) << lines;
}

TEST_F(ProductionLine, RepeatOnAnAdapterThatRefusesEveryRunTriesAgainOnlyAfterAPause) {
    const std::string summary = Path("refusing-summary.txt");
    // The simulator answers the adapter's initialisation with an error status, so that each run
    // fails at its start, before any scan could slow the session down.
    SimProcess sim(ORLA_SIM_PATH, {"--summary", summary, "--init-status", "1"});
    const std::string errPath = Path("refusing.stderr");
    const std::string report = Path("refusing.csv");
    auto cli =
        test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--repeat", "--report", report}, errPath);
    EXPECT_TRUE(WaitUntil([&] { return Contains(test::FileText(errPath), " fail "); }, 10s));
    // Long enough for thousands of runs where nothing holds the next one back.
    std::this_thread::sleep_for(2s);
    // This comes about 2 s into the 10 s pause, so it also checks that Ctrl-C ends a session that
    // is only waiting.
    kill(cli.pid, SIGINT);
    test::ReadAll(cli.out);
    std::fclose(cli.out);
    // Ctrl-C ends a session with 0 only if nothing in it failed. Here one run did, so the status
    // is 1.
    EXPECT_EQ(test::Wait(cli.pid), 1) << test::FileText(errPath);
    const std::string err = test::FileText(errPath);
    EXPECT_EQ(Count(err, " fail "), 1u) << err;
    EXPECT_TRUE(Contains(err, "; the next starts in 10 s\n")) << err;
    EXPECT_TRUE(Contains(err, "orla-cli: session over: 0 updated, 1 failed\n")) << err;
    EXPECT_EQ(Count(test::FileText(report), "\n"), 2u) << test::FileText(report);
    EXPECT_EQ(sim.Stop(), 0);
}

void ProductionLine::Interrupt(const InterruptCase& c) {
    SCOPED_TRACE(c.what);
    const std::string firmware = Path("app.bin");
    WriteFirmware(firmware, 100);
    const std::string summary = Path("interrupt-summary.txt");
    SimProcess sim(ORLA_SIM_PATH, Bench(c.devices, summary));
    const std::string errPath = Path("interrupt.stderr");
    const std::string report = Path("interrupt.csv");
    // orla-cli appends to a report that exists. Cases run one after another in the same folder,
    // and without this the rows of an earlier case would be counted in the next.
    fs::remove(report);
    std::vector<std::string> argv{ORLA_CLI_PATH, "--port",   sim.Port(), "--firmware",
                                  firmware,      "--report", report};
    if (c.repeat) argv.push_back("--repeat");
    auto cli = test::Start(argv, errPath);
    // Returns from this function alone when the log ends early, as the line to interrupt after
    // never came. The trigger is taken from the log, not from a clock, so that the signal falls in
    // the wanted stage however slow the machine is.
    ASSERT_TRUE(ReadUntil(cli.out, c.interruptAfter, c.times));
    const auto interrupted = std::chrono::steady_clock::now();
    for (int i = 0; i < c.interrupts; ++i) {
        kill(cli.pid, SIGINT);
        // Far more than the signal needs to be noted, far less than the update lasts.
        std::this_thread::sleep_for(200ms);
    }
    // Only what was logged after the trigger line. The banner of an update finished before the
    // Ctrl-C is therefore not in it, and the two updates of the session leave one banner here, not
    // two.
    const std::string rest = test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), c.status) << test::FileText(errPath);
    // Taken after the wait, so it covers the whole end of the process as well as the 200 ms after
    // each signal: of the 1.5 s allowed below, a case with two signals uses 0.4 s for these
    // pauses.
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
    const std::string err = test::FileText(errPath);
    EXPECT_TRUE(Contains(err, c.said)) << err;
    EXPECT_EQ(Count(rest, kBanner), c.updated == 2 ? 1u : 0u) << rest;
    // An update left to finish takes its few seconds; the others end at once.
    if (c.updated == 2) {
        EXPECT_GT(took, 5.0);
    } else {
        EXPECT_LT(took, 1.5);
    }
    const std::string lines = test::FileText(report);
    EXPECT_EQ(Count(lines, "\n"), 1u + static_cast<std::size_t>(c.reported)) << lines;
    // The CRC after the address marks a row of a run that knew its image. The first accessory has
    // one row in each case that reports anything, whether its update succeeded or was interrupted.
    EXPECT_EQ(Count(lines, "," + kFirst + ",0x"), c.reported > 0 ? 1u : 0u) << lines;
    // Only a single run can be cut short by the first Ctrl-C.
    EXPECT_EQ(Count(lines, ",interrupted,"), c.repeat ? 0u : 1u) << lines;
    EXPECT_EQ(sim.Stop(), 0);
    const std::string accessories = test::FileText(summary);
    // Counted on the accessories' side: an update that was cut short may have begun a transfer but
    // must not have finished one.
    EXPECT_EQ(Count(accessories, "finishes 1,"), static_cast<std::size_t>(c.updated))
        << accessories;
}

TEST_F(ProductionLine, CtrlCDuringTheSecondUpdateLetsItFinishAndEndsTheSession) {
    // The five numbers are times, interrupts, status, reported and updated: one signal at the
    // second accessory's blocks, then status 0 with both reported and both updated. The text
    // expected names kSecond, so the test counts on kFirst being taken first.
    Interrupt({"",
               true,
               {"address=" + kFirst, "address=" + kSecond},
               "Writing data to len adapter......",
               2,
               1,
               0,
               2,
               2,
               "orla-cli: Ctrl-C: finishing the update of " + kSecond + ", then ending"});
}

TEST_F(ProductionLine, CtrlCEndsAtOnceWhenThereIsNothingToFinishOrItComesTwice) {
    // The same five numbers in each case. An update ended by a second Ctrl-C leaves no row in the
    // report (130, 0, 0), whereas a single run stopped by its first one leaves a row marked
    // interrupted (130, 1, 0). The accessory that arrives after 60 s is never met, so its session
    // ends with 0 and nothing reported.
    const InterruptCase cases[] = {
        {"twice during an update: it ends at once, unfinished",
         true,
         {"address=" + kFirst},
         "Writing data to len adapter......",
         1,
         2,
         130,
         0,
         0,
         "orla-cli: interrupted again: the update did not finish; run it again"},
        {"once while nobody is in range: the session ends at once",
         true,
         {"address=" + kFirst + ",arrive=60"},
         "Device discovering......",
         1,
         1,
         0,
         0,
         0,
         "orla-cli: session over: 0 updated, 0 failed"},
        {"without --repeat, once during the update: it stops there, reported as interrupted",
         false,
         {"address=" + kFirst},
         "Writing data to len adapter......",
         1,
         1,
         130,
         1,
         0,
         "orla-cli: interrupted: the update did not finish; run it again"},
    };
    for (const auto& c : cases)
        Interrupt(c);
}

TEST_F(ProductionLine, TwoSessionsOnTwoAdaptersUpdateEachAccessoryExactlyOnce) {
    const std::string firmware = Path("app.bin");
    const auto image = WriteFirmware(firmware, 100);
    struct Station {
        std::string summary;
        std::string errPath;
        std::string report;
        // Held by pointer because a SimProcess can be neither copied nor moved and is made only
        // when its options are known.
        std::unique_ptr<SimProcess> sim;
        test::Child cli;
    };
    Station stations[2];
    for (int i = 0; i < 2; ++i) {
        Station& s = stations[i];
        const std::string n = std::to_string(i + 1);
        s.summary = Path("summary" + n + ".txt");
        s.errPath = Path("station" + n + ".stderr");
        s.report = Path("station" + n + ".csv");
        // Both adapters see the same two accessories on the bench.
        s.sim = std::make_unique<SimProcess>(
            ORLA_SIM_PATH, Bench({"address=" + kFirst, "address=" + kSecond}, s.summary));
    }
    // Both simulators are up before the first orla-cli starts, so that the two sessions begin
    // close together and compete for the same accessories.
    for (Station& s : stations) {
        s.cli = test::Start({ORLA_CLI_PATH, "--port", s.sim->Port(), "--repeat", "--firmware",
                             firmware, "--report", s.report},
                            s.errPath);
    }
    // Both accessories updated, and then each station has scanned the bench once more.
    std::size_t idleBefore[2] = {};
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::size_t updated = 0;
            for (int i = 0; i < 2; ++i) {
                const std::string err = test::FileText(stations[i].errPath);
                updated += Count(err, " success ");
                idleBefore[i] = Count(err, "- no new RV-KT9");
            }
            return updated == 2;
        },
        40s));
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < 2; ++i) {
                if (Count(test::FileText(stations[i].errPath), "- no new RV-KT9") <= idleBefore[i])
                    return false;
            }
            return true;
        },
        20s));
    std::string reported;
    std::string accessories[2];
    for (int i = 0; i < 2; ++i) {
        Station& s = stations[i];
        // Each station is asked to end only here, after both have made their further scan. Ending
        // the first one earlier would leave the second without a running session to learn from.
        kill(s.cli.pid, SIGINT);
        test::ReadAll(s.cli.out);
        std::fclose(s.cli.out);
        EXPECT_EQ(test::Wait(s.cli.pid), 0) << test::FileText(s.errPath);
        EXPECT_EQ(s.sim->Stop(), 0);
        accessories[i] = test::FileText(s.summary);
        // Every line of a station's report names an accessory that station updated.
        const std::string lines = test::FileText(s.report);
        for (const auto& address : {kFirst, kSecond}) {
            if (Contains(lines, "," + address + ",")) {
                EXPECT_TRUE(Contains(accessories[i], AccessoryLine(address, image, 1)))
                    << "station " << i + 1 << ": " << lines << accessories[i];
            }
        }
        reported += lines;
    }
    // Each station's last scan passed over what the other had updated, learnt from the other's
    // session file, not from a lock kept.
    for (int i = 0; i < 2; ++i) {
        const std::string err = test::FileText(stations[i].errPath);
        for (const auto& address : {kFirst, kSecond}) {
            // Only what this station did not update itself is of interest: that is what the other
            // one did, and it must have been passed over with the time of the update, and said
            // once.
            if (Contains(accessories[i], AccessoryLine(address, image, 1))) continue;
            EXPECT_EQ(Count(err, "passed over RV-KT9 " + address + ": already updated at "), 1u)
                << err;
        }
    }
    // Between them: each accessory exactly once, on one station, and nothing on the other.
    for (const auto& address : {kFirst, kSecond}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(Count(reported, "," + address + ","), 1u) << reported;
        const bool onFirst = Contains(accessories[0], AccessoryLine(address, image, 1));
        const bool onSecond = Contains(accessories[1], AccessoryLine(address, image, 1));
        // Exactly one of the two is true: both would be an accessory updated twice, neither an
        // accessory forgotten.
        EXPECT_NE(onFirst, onSecond);
        // The index picks the station that did not update it, whose accessory must show no
        // transfer at all, not even one begun and given up.
        EXPECT_TRUE(Contains(accessories[onFirst ? 1 : 0], AccessoryLine(address, image, 0)))
            << accessories[onFirst ? 1 : 0];
    }
}

// Two sessions on one machine appending to one report: what one updated the other passes over,
// while the first runs (its session file) and after it ended (the report, read as it grows).
TEST_F(ProductionLine, TwoSessionsSharingOneReportNeverUpdateWhatTheOtherDid) {
    const std::string firmware = Path("app.bin");
    const auto image = WriteFirmware(firmware, 100);
    const std::string report = Path("line.csv");
    const std::string summaryA = Path("summaryA.txt");
    const std::string summaryB = Path("summaryB.txt");
    SimProcess simA(ORLA_SIM_PATH, Bench({"address=" + kFirst, "address=" + kSecond}, summaryA));
    // The second accessory comes to B's bench once A has updated it and ended.
    SimProcess simB(ORLA_SIM_PATH,
                    Bench({"address=" + kFirst, "address=" + kSecond + ",arrive=60"}, summaryB));
    const std::string errA = Path("a.stderr");
    const std::string errB = Path("b.stderr");
    // B starts first, so that everything A updates is written after B began.
    auto cliB = test::Start({ORLA_CLI_PATH, "--port", simB.Port(), "--repeat", "--firmware",
                             firmware, "--report", report},
                            errB);
    // B runs through A's whole session and on past the minute at which its second accessory
    // arrives, so its log is read all the while and cannot fill the pipe.
    std::thread readerB([&cliB] { test::ReadAll(cliB.out); });
    // A ends as soon as its own update of the second accessory is said. B first hears that
    // accessory after 60 s, and if A is gone by then, the shared report is what B can learn of it
    // from.
    SessionUntil(
        {ORLA_CLI_PATH, "--port", simA.Port(), "--repeat", "--firmware", firmware, "--report",
         report},
        errA, [](const std::string& said) { return Contains(said, " " + kSecond + " success "); },
        60s);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string said = test::FileText(errB);
            // Either outcome ends the wait. If B did update the accessory again, the test goes on
            // at once and fails on the summaries below, instead of waiting out the 90 s.
            return Contains(said, "passed over RV-KT9 " + kSecond + ": already updated at ") ||
                   Contains(said, " " + kSecond + " success ");
        },
        90s))
        << test::FileText(errB);
    kill(cliB.pid, SIGINT);
    readerB.join();
    std::fclose(cliB.out);
    EXPECT_EQ(test::Wait(cliB.pid), 0) << test::FileText(errB);
    EXPECT_EQ(simA.Stop(), 0);
    EXPECT_EQ(simB.Stop(), 0);

    const std::string accessoriesA = test::FileText(summaryA);
    const std::string accessoriesB = test::FileText(summaryB);
    EXPECT_TRUE(Contains(accessoriesA, AccessoryLine(kSecond, image, 1))) << accessoriesA;
    EXPECT_TRUE(Contains(accessoriesB, AccessoryLine(kSecond, image, 0))) << accessoriesB;
    // The first accessory is in range of both from the start, so either may win it; that just one
    // of them did is all that can be asked.
    EXPECT_NE(Contains(accessoriesA, AccessoryLine(kFirst, image, 1)),
              Contains(accessoriesB, AccessoryLine(kFirst, image, 1)))
        << accessoriesA << accessoriesB;
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", Crc16Arc(0, image));
    const std::string lines = test::FileText(report);
    // One row for each accessory in the file that both sessions appended to, each complete from
    // its time to its outcome.
    for (const auto& address : {kFirst, kSecond})
        EXPECT_EQ(Count(lines, "Z," + address + "," + crc + ",success,"), 1u) << lines;
}

TEST_F(ProductionLine, AllAdaptersShareTheBenchAndUpdateEachAccessoryExactlyOnce) {
    const std::string firmware = Path("app.bin");
    const auto image = WriteFirmware(firmware, 100);
    const std::vector<std::string> accessories{kFirst, kSecond, "A0:B1:C2:D3:E4:F7"};
    std::vector<std::string> devices;
    for (const auto& address : accessories)
        devices.push_back("address=" + address);
    // Three adapters that all see the same three accessories.
    std::vector<std::unique_ptr<SimProcess>> sims;
    // No --repeat: each adapter makes one update, and with three adapters for three accessories
    // the program ends by itself with 0, without a signal.
    std::vector<std::string> argv{ORLA_CLI_PATH, "--all-adapters",   "--firmware",
                                  firmware,      "--report",         Path("line.csv"),
                                  "--hci-log",   Path("run.btsnoop")};
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<SimProcess>(
            ORLA_SIM_PATH, Bench(devices, Path("summary" + std::to_string(i) + ".txt"))));
        argv.push_back("--port");
        argv.push_back(sims.back()->Port());
    }
    const std::string errPath = Path("all.stderr");
    auto cli = test::Start(argv, errPath);
    const std::string log = test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 0) << test::FileText(errPath);

    // Each line is led by its adapter's port; each adapter's lines are those of a whole run.
    std::map<std::string, std::string> logs;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Takes "[port] text" apart. For a port of /dev/pts/3 the bracket is found at 11, so the
        // key is the 10 characters from 1 and the text starts at 13. The lines of several adapters
        // come mixed, and this sorts them into one log for each, still in order.
        const auto end = line.find("] ");
        ASSERT_TRUE(line.starts_with("[") && end != std::string::npos) << line;
        logs[line.substr(1, end - 1)] += line.substr(end + 2) + "\n";
    }
    std::string updates;
    for (int i = 0; i < 3; ++i) {
        const std::string port = sims[static_cast<std::size_t>(i)]->Port();
        SCOPED_TRACE(port);
        EXPECT_TRUE(logs[port].starts_with("Open <wireless update adapter> success\n"))
            << logs[port];
        EXPECT_EQ(Count(logs[port], kBanner), 1u) << logs[port];
        // One --hci-log name serves all adapters: the last part of the port's path goes before the
        // extension, so /dev/pts/3 gives run.3.btsnoop.
        const std::string logName = "run." + fs::path(port).filename().string() + ".btsnoop";
        // A btsnoop file opens with a header of 16 bytes, so a larger file holds at least the
        // start of a record.
        EXPECT_GT(fs::file_size(folder / logName), 16u) << logName;
        EXPECT_EQ(sims[static_cast<std::size_t>(i)]->Stop(), 0);
        updates += test::FileText(Path("summary" + std::to_string(i) + ".txt"));
    }
    // Looking up a port above adds it to the map if it was missing, so this cannot reveal a
    // missing one. It catches the opposite: lines led by something that is not one of the three
    // ports.
    EXPECT_EQ(logs.size(), 3u);
    // Between them: each accessory exactly once.
    for (const auto& address : accessories) {
        EXPECT_EQ(Count(updates, AccessoryLine(address, image, 1)), 1u) << address << updates;
        // All three summaries are joined in `updates`, and each has a line for every accessory:
        // one of the three shows the update, the other two must show nothing received.
        EXPECT_EQ(Count(updates, AccessoryLine(address, image, 0)), 2u) << address << updates;
    }
    // The report names each adapter once and each accessory once.
    const std::string report = test::FileText(Path("line.csv"));
    // The header and three rows. With the checks after it, each adapter and each accessory must
    // appear in exactly one of them.
    EXPECT_EQ(Count(report, "\n"), 4u) << report;
    EXPECT_EQ(Count(report, ",success,"), 3u) << report;
    for (const auto& sim : sims)
        EXPECT_EQ(Count(report, "," + sim->Port() + "\n"), 1u) << report;
    for (const auto& address : accessories)
        EXPECT_EQ(Count(report, "Z," + address + ","), 1u) << report;
}

TEST_F(ProductionLine, CtrlCOnAllAdaptersLetsEveryRunningUpdateFinishAndASecondEndsAtOnce) {
    const std::string firmware = Path("app.bin");
    WriteFirmware(firmware, 100);
    const struct {
        const char* what;
        int interrupts;
        int status;
        std::size_t banners;
        std::string said;
    } cases[] = {
        {"once: both updates finish, then the session ends", 1, 0, 2,
         "orla-cli: 2 adapters: 2 updated, 0 failed\n"},
        {"twice: it ends at once, unfinished", 2, 130, 0,
         "orla-cli: interrupted again: the update did not finish; run it again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<SimProcess>> sims;
        std::vector<std::string> argv{ORLA_CLI_PATH, "--all-adapters", "--repeat", "--firmware",
                                      firmware};
        for (int i = 0; i < 2; ++i) {
            sims.push_back(std::make_unique<SimProcess>(
                ORLA_SIM_PATH, Bench({"address=" + kFirst, "address=" + kSecond},
                                     Path("summary" + std::to_string(i) + ".txt"))));
            argv.push_back("--port");
            argv.push_back(sims.back()->Port());
        }
        const std::string errPath = Path("interrupted.stderr");
        auto cli = test::Start(argv, errPath);
        // Both adapters are sending their accessory's blocks.
        std::string log;
        // Counts the line in the mixed log whichever adapter it comes from, hence ends_with after
        // the bracketed port. Two of them mean that both accessories are being sent to, since an
        // adapter needs its whole update done before it could log the line again.
        for (int sending = 0; sending < 2;) {
            const std::string line = test::ReadLine(cli.out);
            ASSERT_FALSE(line.empty()) << log << test::FileText(errPath);
            log += line;
            if (line.ends_with("] Writing data to len adapter......\n")) ++sending;
        }
        for (int i = 0; i < c.interrupts; ++i) {
            kill(cli.pid, SIGINT);
            std::this_thread::sleep_for(200ms);
        }
        log += test::ReadAll(cli.out);
        std::fclose(cli.out);
        EXPECT_EQ(test::Wait(cli.pid), c.status) << log << test::FileText(errPath);
        // The log was kept from its first line, unlike in Interrupt, so this counts the banners of
        // the whole session: one for each update left to finish, or none.
        EXPECT_EQ(Count(log, kBanner), c.banners) << log;
        const std::string err = test::FileText(errPath);
        EXPECT_TRUE(Contains(err, c.said)) << err;
        // After one signal each adapter has to say for itself, led by its own port, that it is
        // finishing its update; one message for the program would not do.
        if (c.interrupts == 1) {
            for (const auto& sim : sims) {
                EXPECT_TRUE(Contains(
                    err, "[" + sim->Port() + "] orla-cli: Ctrl-C: finishing the update of "))
                    << err;
            }
        }
    }
}

TEST_F(ProductionLine, ARestartedSessionPassesOverWhatItsReportSaysIsDone) {
    const std::string firmware = Path("app.bin");
    const auto image = WriteFirmware(firmware, 100);
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", Crc16Arc(0, image));
    // Lines of an earlier version's columns: the first accessory took this image, the second
    // only another one, a third failed with this one.
    const std::string report = Path("report.csv");
    // Each row fails or passes one condition. Only the first has this address, this image's CRC
    // and success together, so only that accessory may be passed over; another image or a failed
    // run must not keep the other two from being updated. The rows have no attempts and adapter
    // columns and must be understood all the same.
    WriteFile(report,
              "time,address,image_crc16_arc,outcome,seconds\n"
              "2026-12-16T19:03:54Z," +
                  kFirst + "," + crc +
                  ",success,9.4\n"
                  "2026-12-16T19:04:10Z," +
                  kSecond +
                  ",0x1234,success,9.4\n"
                  "2026-12-16T19:04:30Z,A0:B1:C2:D3:E4:F7," +
                  crc + ",fail,9.4\n");
    const std::string summary = Path("summary.txt");
    SimProcess sim(
        ORLA_SIM_PATH,
        Bench({"address=" + kFirst, "address=" + kSecond, "address=A0:B1:C2:D3:E4:F7"}, summary));
    // The other two updated, then two whole scans that take nobody.
    const std::string err = SessionUntil(
        {ORLA_CLI_PATH, "--port", sim.Port(), "--repeat", "--firmware", firmware, "--report",
         report},
        Path("restart.stderr"),
        [](const std::string& said) {
            // The exact count of idle scans can be waited for because a scan lasts 1 s and the
            // file is looked at every 50 ms, so the state with two of them is not missed between
            // two looks.
            return Count(said, " success ") == 2 && Count(said, "- no new RV-KT9") == 2;
        },
        60s);
    EXPECT_EQ(sim.Stop(), 0);
    // Said once, though every scan heard it.
    EXPECT_EQ(Count(err, "passed over RV-KT9 " + kFirst), 1u) << err;
    // The time is the one in the old report's row, which shows that the decision came from that
    // row and not from this session.
    EXPECT_TRUE(Contains(err, "orla-cli: passed over RV-KT9 " + kFirst +
                                  ": already updated at 2026-12-16T19:03:54Z\n"))
        << err;
    const std::string accessories = test::FileText(summary);
    EXPECT_TRUE(Contains(accessories, AccessoryLine(kFirst, image, 0))) << accessories;
    EXPECT_TRUE(Contains(accessories, AccessoryLine(kSecond, image, 1))) << accessories;
    EXPECT_TRUE(Contains(accessories, AccessoryLine("A0:B1:C2:D3:E4:F7", image, 1))) << accessories;
}

TEST_F(ProductionLine, AllAdaptersSayEachPassOverOnceInTheirOwnWords) {
    const std::string firmware = Path("app.bin");
    WriteFirmware(firmware, 100);
    // Two adapters that both hear both accessories.
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> argv{ORLA_CLI_PATH, "--all-adapters", "--repeat", "--firmware",
                                  firmware};
    for (int i = 0; i < 2; ++i) {
        sims.push_back(std::make_unique<SimProcess>(
            ORLA_SIM_PATH, Bench({"address=" + kFirst, "address=" + kSecond},
                                 Path("summary" + std::to_string(i) + ".txt"))));
        argv.insert(argv.end(), {"--port", sims.back()->Port()});
    }
    // Both updated, then every adapter has scanned twice more and taken nobody.
    const std::string err = SessionUntil(
        argv, Path("all.stderr"),
        [](const std::string& said) {
            // The scans are counted over both adapters together, as both write to the same stderr;
            // more than four is accepted, since two adapters may finish scans between two looks at
            // the file.
            return Count(said, " success ") == 2 && Count(said, "- no new RV-KT9") >= 4;
        },
        60s);
    for (const auto& address : {kFirst, kSecond}) {
        SCOPED_TRACE(address);
        // The newline right after "updated" matters: within one orla-cli the words carry no time,
        // unlike those about another session or a report.
        EXPECT_EQ(Count(err, "passed over RV-KT9 " + address + ": already updated\n"), 1u) << err;
        // At most once, not exactly once: whether the other adapter scans while this accessory is
        // being updated depends on timing.
        EXPECT_LE(Count(err, "passed over RV-KT9 " + address +
                                 ": another adapter of this orla-cli is updating it\n"),
                  1u)
            << err;
    }
    // Adapters of one process must not take each other's locks for those of a second orla-cli.
    EXPECT_FALSE(Contains(err, "another orla-cli on this machine")) << err;
}

TEST_F(ProductionLine, AShiftOutlastsTheOpenFileLimit) {
    const std::string firmware = Path("app.bin");
    // As little as 16 bytes to send, since what counts here is the number of updates and not their
    // length.
    WriteFirmware(firmware, 16);
    // Eight adapters, on each a conveyor of accessories that come one after another.
    constexpr int kAdapters = 8;
    // Above the limit of 64 open files set below, so that if each update left just one file open,
    // the session would run out before the end: 72 updates on 8 adapters are about 9 on each.
    constexpr int kUpdates = 72;
    std::vector<std::unique_ptr<SimProcess>> sims;
    // More updates than the limit leaves files for, once the ports, pipes and the report have
    // theirs.
    std::vector<std::string> argv{"/bin/sh",
                                  "-c",
                                  "ulimit -n 64 && exec \"$0\" \"$@\"",
                                  ORLA_CLI_PATH,
                                  "--all-adapters",
                                  "--repeat",
                                  "--firmware",
                                  firmware,
                                  "--report",
                                  Path("shift.csv")};
    for (int i = 0; i < kAdapters; ++i) {
        // The adapter's digit goes into the fifth byte, E0 to E7, so that each conveyor starts
        // from an address of its own. A single digit is all that fits there, so this holds for up
        // to ten adapters.
        const std::string first = "A0:B1:C2:D3:E" + std::to_string(i) + ":00";
        sims.push_back(std::make_unique<SimProcess>(
            ORLA_SIM_PATH, std::vector<std::string>{"--scan-time", "1", "--device",
                                                    "address=" + first, "--conveyor", "15"}));
        // Put after the shell's script, these become part of "$@", while the program's path is
        // "$0". The limit set by ulimit is inherited, and exec puts orla-cli in the shell's place
        // under the same pid, so the SIGINT from SessionUntil reaches orla-cli itself.
        argv.insert(argv.end(), {"--port", sims.back()->Port()});
    }
    const std::string err = SessionUntil(
        argv, Path("shift.stderr"),
        [](const std::string& said) {
            return Count(said, " success ") >= static_cast<std::size_t>(kUpdates);
        },
        240s);
    EXPECT_FALSE(Contains(err, " fail ")) << err;
    // A file that could not be opened might be reported without failing an update, so stderr must
    // be free of such words too.
    EXPECT_FALSE(Contains(err, "cannot")) << err;
    const std::string report = test::FileText(Path("shift.csv"));
    // At least, not exactly: more updates may end between the look that found enough and the
    // Ctrl-C, and those still running then are left to finish.
    EXPECT_GE(Count(report, ",success,"), static_cast<std::size_t>(kUpdates)) << report;
    EXPECT_EQ(Count(report, ",fail,"), 0u) << report;
}

}  // namespace
}  // namespace orla
