// orla-cli against orla-sim when the air misbehaves: the link dropped at each stage, a block the
// adapter refuses for ever, a busy air (with blocks paced from their send), and --retries trying
// the accessory again, alone and on a production line. Each run sends a small image, so that it
// takes seconds, not 85.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "process.h"
#include "sample_image.h"
#include "update/checksum.h"
#include "update/firmware.h"
#include "update/hex_text.h"
#include "update/pauses.h"

namespace orla {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SimProcess;

using test::Contains;
using test::Count;
using test::kBanner;
using test::kFirst;
using test::kSecond;
const std::string kFailBox = "HALVERN: Update fail,please retry again\n";
const std::string kOutOfRange = "the accessory went out of range or was switched off\n";
// Blocks of the image most runs send: enough for a drop at block 302, a transfer of 3 s.
constexpr int kBlocks = 320;
// What "at once" means for a lost link, from the drop to orla-cli's exit.
constexpr double kPromptly = 0.5;

// The number after `label` in orla-sim's summary; -1 when it is not there.
double SummaryFigure(const std::string& summary, const std::string& label) {
    const auto at = summary.find(label);
    return at == std::string::npos ? -1 : std::stod(summary.substr(at + label.size()));
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one orla-cli run against one orla-sim left behind.
struct Ended {
    int status = -1;
    std::string log;
    std::string err;
    std::string summary;
    // When orla-cli ended, in seconds after orla-sim was started; as orla-sim counts its own
    // start a little later, a time since a drop it reports comes out a little long, never short.
    double ended = 0;
    // The first link drop orla-sim reports, in seconds after its start; -1 for none.
    double dropped = -1;
};

class RadioTrouble : public test::BenchFolderTest {
  protected:
    RadioTrouble() : BenchFolderTest("orla-radio-") {}

    // A firmware file of the image's layout that sends `blocks` blocks.
    std::string Firmware(int blocks) const {
        const std::string path = Path("app" + std::to_string(blocks) + ".bin");
        const auto bytes = test::SampleImage(static_cast<std::size_t>(blocks) * kBlockSize);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // orla-sim with a 1 s scan and these options, its summary in `summary`.
    std::vector<std::string> Sim(std::vector<std::string> options) const {
        options.insert(options.begin(), {"--scan-time", "1", "--summary", Path("summary.txt")});
        return options;
    }

    // orla-cli over orla-sim, each with its options, to orla-cli's end.
    Ended Update(const std::vector<std::string>& simOptions,
                 const std::vector<std::string>& cliOptions) const {
        const auto simStarted = Clock::now();
        SimProcess sim(ORLA_SIM_PATH, Sim(simOptions));
        std::vector<std::string> argv{ORLA_CLI_PATH, "--port", sim.Port()};
        argv.insert(argv.end(), cliOptions.begin(), cliOptions.end());
        const std::string errPath = Path("cli.stderr");
        auto cli = test::Start(argv, errPath);
        Ended run;
        run.log = test::ReadAll(cli.out);
        std::fclose(cli.out);
        run.status = test::Wait(cli.pid);
        run.ended = Since(simStarted);
        run.err = test::FileText(errPath);
        EXPECT_EQ(sim.Stop(), 0);
        run.summary = test::FileText(Path("summary.txt"));
        const auto drop = run.summary.find("  after command ");
        if (drop != std::string::npos) {
            run.dropped = std::stod(run.summary.substr(run.summary.find(", ", drop) + 2));
        }
        return run;
    }
};

struct StageCase {
    const char* name;
    std::vector<std::string> sim;
    int status;
    // The log's last lines.
    std::string logEnd;
    // The cause on stderr, right before the outcome's box; empty for none.
    std::string cause;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const StageCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkLost : public RadioTrouble, public ::testing::WithParamInterface<StageCase> {};

TEST_P(LinkLost, EndsTheStageAtOnceWithItsLogLineAndSaysWhy) {
    const StageCase& c = GetParam();
    const Ended run = Update(c.sim, {"--firmware", Firmware(kBlocks)});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.log.ends_with(c.logEnd)) << run.log;
    if (c.cause.empty()) {
        EXPECT_FALSE(Contains(run.err, kOutOfRange)) << run.err;
        EXPECT_EQ(Count(run.log, kBanner), 1u) << run.log;
    } else {
        EXPECT_TRUE(Contains(run.err, c.cause + kFailBox)) << run.err;
    }
    ASSERT_GE(run.dropped, 0) << run.summary;
    const double lossToEnd = run.ended - run.dropped;
    const auto afterDrop = SummaryFigure(run.summary, "commands after drop: ");
    std::printf("[ figures  ] %s: loss to end %.3f s, commands after the loss %.0f\n", c.name,
                lossToEnd, afterDrop);
    // After the finish command the run waits out its pause and succeeds.
    EXPECT_LT(lossToEnd, c.status == 0 ? kPauseAfterFinish + kPromptly : kPromptly);
    // A block already on its way is fine; a flood is not.
    EXPECT_LE(afterDrop, 2) << run.summary;
}

const std::string kTransferEnd = "Writing data to len adapter......\n    Write date fail\n \n \n";

INSTANTIATE_TEST_SUITE_P(
    EveryStage, LinkLost,
    ::testing::Values(
        // The data lookup waits 1 s for its answer, from 1.3 s after the link is made.
        StageCase{"DataLookup",
                  {"--drop-link-at", "1.8"},
                  1,
                  "Get wireless device handle......\n    Get wireless device handle fail 2\n \n \n",
                  "orla-cli: data characteristic lookup: " + kOutOfRange},
        StageCase{"Transfer",
                  {"--drop-link", "301"},
                  1,
                  kTransferEnd,
                  "orla-cli: block 302 of " + std::to_string(kBlocks) + ": " + kOutOfRange},
        StageCase{"Verification",
                  {"--drop-link", std::to_string(kBlocks)},
                  1,
                  "    Write date success\nVerify......\n    Verify error\n \n \n",
                  "orla-cli: checksum request: " + kOutOfRange},
        // The finish command goes out about 7.5 s after the link is made, and the run ends
        // 5 s later.
        StageCase{"AfterFinish", {"--drop-link-at", "11"}, 0, kBanner + " \n \n", ""}),
    [](const ::testing::TestParamInfo<StageCase>& row) { return row.param.name; });

// A command lost on the way, or a status that comes late, at the run's real bounds (5 s for a
// status, 10 s of resends).
struct LostCase {
    const char* name;
    std::vector<std::string> sim;
    int status;
    std::string logEnd;
    // The start of the cause on stderr; for a success, stderr ends with its box instead.
    std::string cause;
    // What the adapter received: GATT_WriteNoRsp commands, and the commands lost on the way.
    int writes;
    int lost;
    // What the accessory holds: blocks 1 to `through`, and block `twice` a second time.
    int through = kBlocks;
    int twice = 0;
};

void PrintTo(const LostCase& c, std::ostream* out) {
    *out << c.name;
}

// What the accessory holds after such a run.
std::vector<std::uint8_t> Held(int through, int twice) {
    const auto image = test::SampleImage(kBlocks * kBlockSize);
    std::vector<std::uint8_t> held;
    for (int k = 1; k <= through; ++k) {
        const Block block = ImageBlock(image, static_cast<std::size_t>(k - 1));
        for (int n = k == twice ? 2 : 1; n > 0; --n)
            held.insert(held.end(), block.begin(), block.end());
    }
    return held;
}

const std::string kVerifyEnd = "Verify......\n    Verify error\n \n \n";

class LostOrLate : public RadioTrouble, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostOrLate, EndsAsTheProcedureWantsWithEveryAnswerPairedWithItsSend) {
    const LostCase& c = GetParam();
    const auto started = Clock::now();
    const Ended run = Update(c.sim, {"--firmware", Firmware(kBlocks)});
    std::printf("[ figures  ] %s: orla-cli ended after %.1f s\n", c.name, Since(started));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.log.ends_with(c.logEnd)) << run.log;
    if (c.status == 0) {
        EXPECT_TRUE(run.err.ends_with("HALVERN: Update success, Thank you, Goodbye!\n")) << run.err;
    } else {
        EXPECT_TRUE(Contains(run.err, c.cause)) << run.err;
        EXPECT_TRUE(run.err.ends_with(kFailBox)) << run.err;
    }
    EXPECT_EQ(SummaryFigure(run.summary, "GATT_WriteNoRsp "), c.writes) << run.summary;
    EXPECT_EQ(SummaryFigure(run.summary, "commands lost on the way: "), c.lost) << run.summary;
    const auto held = Held(c.through, c.twice);
    const std::string crc = HexWord(Crc16Arc(0, held));
    EXPECT_TRUE(Contains(run.summary, ": transfers 1, finishes " + std::to_string(1 - c.status) +
                                          ", image " + std::to_string(held.size()) +
                                          " bytes, CRC-16/ARC " + crc))
        << crc << "\n"
        << run.summary;
    // The checksum read was answered by its own read, not by a late answer to something else.
    if (c.logEnd == kVerifyEnd) {
        EXPECT_TRUE(Contains(run.err, "computed " + crc + ",")) << run.err;
    }
}

// Block 100 is GATT_WriteNoRsp 101, after the begin command. A late status delivers its block
// twice (a block carries no offset), and the checksum then tells that run from a good one.
INSTANTIATE_TEST_SUITE_P(
    ResendWindow, LostOrLate,
    ::testing::Values(
        LostCase{"LostBlock", {"--lose", "0xFDB6:101"}, 0, kBanner + " \n \n", "", 323, 1},
        LostCase{"LostBeginCommand", {"--lose", "0xFDB6:1"}, 0, kBanner + " \n \n", "", 323, 1},
        LostCase{"LostChecksumRead", {"--lose", "0xFD8A:1"}, 0, kBanner + " \n \n", "", 323, 1},
        // The busy refusal is of data write 250: block 249, the one sent after it again.
        LostCase{"LateStatusThenABusyBlock",
                 {"--late", "0xFDB6:101:6", "--refuse-block", "250:0x13"},
                 1,
                 kVerifyEnd,
                 "orla-cli: verify: the accessory computed ",
                 324,
                 0,
                 kBlocks,
                 100},
        LostCase{"StatusLaterThanTheResendWindow",
                 {"--late", "0xFDB6:101:11"},
                 1,
                 kTransferEnd,
                 "orla-cli: block 100 of " + std::to_string(kBlocks) +
                     ": no answer, sent 2 times over 10",
                 102,
                 0,
                 100,
                 100}),
    [](const ::testing::TestParamInfo<LostCase>& row) { return row.param.name; });

TEST_F(RadioTrouble, ABlockRefusedForEverIsSentAtMostAHundredTimesASecond) {
    const Ended run = Update({"--refuse-block", "0:0x13"}, {"--firmware", Firmware(kBlocks)});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.log.ends_with(kTransferEnd)) << run.log;
    EXPECT_TRUE(Contains(run.err, "orla-cli: block 1 of " + std::to_string(kBlocks) +
                                      ": the adapter said busy (0x13), sent "))
        << run.err;
    EXPECT_TRUE(Contains(run.err, " times over 10")) << run.err;
    const double sends = SummaryFigure(run.summary, "most sends of one block: ");
    std::printf("[ figures  ] block 1 refused for ever: sent %.0f times\n", sends);
    // One send, then one every 10 ms for the 10 s bound.
    EXPECT_LE(sends, 1001) << run.summary;
}

TEST_F(RadioTrouble, ABusyAirCostsOnlyThePausesOfItsRefusals) {
    const auto simStarted = Clock::now();
    SimProcess sim(ORLA_SIM_PATH, Sim({"--busy-rate", "0.03", "--seed", "1"}));
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware", Firmware(kBlocks)},
                           Path("cli.stderr"));
    // The transfer's time, from its first log line to its last.
    std::string line;
    while (!(line = test::ReadLine(cli.out)).empty() &&
           line != "Writing data to len adapter......\n") {
    }
    const auto transferStarted = Clock::now();
    while (!(line = test::ReadLine(cli.out)).empty() && line != "    Write date success\n") {
    }
    const double transfer = Since(transferStarted);
    const std::string rest = test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 0) << test::FileText(Path("cli.stderr"));
    EXPECT_TRUE(Contains(rest, kBanner)) << rest;
    EXPECT_EQ(sim.Stop(), 0);
    const std::string summary = test::FileText(Path("summary.txt"));
    const double refusals = SummaryFigure(summary, "busy refusals: ");
    EXPECT_GT(refusals, 0) << summary;
    EXPECT_EQ(SummaryFigure(summary, "blocks sent more than once: "), refusals) << summary;
    EXPECT_EQ(SummaryFigure(summary, "most sends of one block: "), 2) << summary;
    // Each block and each refusal costs its 10 ms; a refusal that waited for a bound instead
    // would cost seconds each. The margin is for a machine busy with other tests.
    const double floor = (kBlocks + refusals) * kPauseBeforeBlock;
    std::printf("[ figures  ] busy air: %.0f refusals, transfer %.2f s, floor %.2f s, run %.1f s\n",
                refusals, transfer, floor, Since(simStarted));
    EXPECT_LT(transfer, 2 * floor + 10.0);
}

TEST_F(RadioTrouble, BlocksPacedFromTheirSendStillWaitForTheirStatusThroughABusyAir) {
    const Ended run = Update({"--uart", "--busy-rate", "0.05", "--seed", "2"},
                             {"--pace", "send", "--firmware", Firmware(200)});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(SummaryFigure(run.summary, "busy refusals: "), 0) << run.summary;
    EXPECT_EQ(SummaryFigure(run.summary, "blocks sent before the previous block's status: "), 0)
        << run.summary;
    // Paced from the status, no block could follow the one before sooner than the 24 bytes of
    // its command and the 9 of its status at 57600 baud, and 10 ms.
    EXPECT_LT(SummaryFigure(run.summary, "shortest gap between blocks: "), 15.7) << run.summary;
}

TEST_F(RadioTrouble, RetriesUpdateTheAccessoryOnceItIsBackAndReportOneLine) {
    // A report begun before the attempts column.
    const std::string report = Path("report.csv");
    const std::string earlier =
        "time,address,image_crc16_arc,outcome,seconds\n"
        "2026-05-04T09:12:31Z," +
        kFirst + ",0xA85E,success,86.2\n";
    std::ofstream(report) << earlier;
    const Ended run = Update({"--drop-link", "5"},
                             {"--firmware", Firmware(7), "--retries", "1", "--report", report});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.log, "Open <wireless update adapter> success\n"), 2u) << run.log;
    const auto failed = run.log.find("    Write date fail\n");
    EXPECT_NE(failed, std::string::npos) << run.log;
    EXPECT_NE(run.log.find(kBanner, failed), std::string::npos) << run.log;
    EXPECT_TRUE(Contains(run.err, "orla-cli: block 6 of 7: " + kOutOfRange + kFailBox +
                                      "orla-cli: attempt 1 of 2 failed; looking for " + kFirst +
                                      " for up to 30 s to try again\n"
                                      "orla-cli: attempt 2 of 2: " +
                                      kFirst + " is in range again\n"))
        << run.err;
    EXPECT_TRUE(run.err.ends_with("HALVERN: Update success, Thank you, Goodbye!\n")) << run.err;
    EXPECT_TRUE(Contains(run.summary, "accessory " + kFirst + ": transfers 2, finishes 1,"))
        << run.summary;

    const std::string lines = test::FileText(report);
    ASSERT_TRUE(lines.starts_with(earlier)) << lines;
    const std::string added = lines.substr(earlier.size());
    EXPECT_TRUE(added.starts_with(
        "time,address,image_crc16_arc,outcome,seconds,attempts,adapter,signed_by\n"))
        << added;
    EXPECT_EQ(Count(added, "\n"), 2u) << added;
    EXPECT_TRUE(Contains(added, "Z," + kFirst + ",0x")) << added;
    EXPECT_TRUE(Contains(added, ",2,/dev/pts/")) << added;
    EXPECT_TRUE(Contains(added, ",success,")) << added;
}

TEST_F(RadioTrouble, RetriesGiveUpWhenTheAccessoryIsNotBackWithin30Seconds) {
    const auto simStarted = Clock::now();
    // It goes out of range while its update runs, and stays away.
    SimProcess sim(ORLA_SIM_PATH, Sim({"--device", "address=" + kFirst + ",leave=4"}));
    const std::string report = Path("report.csv");
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware", Firmware(kBlocks),
                            "--retries", "2", "--report", report},
                           Path("cli.stderr"));
    // The failed attempt's log ends with its two spacer lines.
    std::string line;
    while (!(line = test::ReadLine(cli.out)).empty() && line != " \n") {
    }
    const double failed = Since(simStarted);
    const std::string rest = test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 1);
    const double gaveUp = Since(simStarted) - failed;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(rest, " \n") << "no further attempt";
    const std::string err = test::FileText(Path("cli.stderr"));
    EXPECT_TRUE(err.ends_with(kFailBox + "orla-cli: attempt 1 of 3 failed; looking for " + kFirst +
                              " for up to 30 s to try again\n"
                              "orla-cli: no further attempt for " +
                              kFirst + ": not heard again within 30 s\n"))
        << err;
    // Scans start until 30 s have passed; the last of them takes its 1.5 s.
    EXPECT_GT(gaveUp, 29.5);
    EXPECT_LT(gaveUp, 34.0);
    const std::string lines = test::FileText(report);
    EXPECT_EQ(Count(lines, "\n"), 2u) << lines;
    EXPECT_TRUE(Contains(lines, "Z," + kFirst + ",0x")) << lines;
    EXPECT_TRUE(Contains(lines, ",fail,") && Contains(lines, ",1,/dev/")) << lines;
}

// Every failure after the accessory was taken is tried again while attempts remain, and the
// tries that end on a failure say why in one line.
TEST_F(RadioTrouble, EveryEndOfTheRetriesNamesItsReason) {
    const struct {
        const char* what;
        std::vector<std::string> sim;
        // Ctrl-C once stderr holds this; empty for none.
        std::string interruptAt;
        int status;
        std::string ended;  // after "no further attempt for A0:...: "; empty for none
        int attempts;       // in the report
    } cases[] = {
        {"the link not made once, then made", {"--status", "0xFE09:1:0x10"}, "", 0, "", 2},
        {"the link never made", {"--status", "0xFE09:0:0x10"}, "", 1, "3 attempts made", 3},
        {"Ctrl-C while looking for it again",
         {"--device", "address=" + kFirst + ",leave=4"},
         "to try again\n",
         130,
         "interrupted",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimProcess sim(ORLA_SIM_PATH, Sim(c.sim));
        const std::string report = Path("report.csv");
        fs::remove(report);
        const std::string errPath = Path("cli.stderr");
        fs::remove(errPath);
        auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware", Firmware(7),
                                "--retries", "2", "--report", report},
                               errPath);
        if (!c.interruptAt.empty()) {
            const auto end = Clock::now() + 30s;
            while (!Contains(test::FileText(errPath), c.interruptAt) && Clock::now() < end)
                std::this_thread::sleep_for(50ms);
            kill(cli.pid, SIGINT);
        }
        test::ReadAll(cli.out);
        std::fclose(cli.out);
        EXPECT_EQ(test::Wait(cli.pid), c.status);
        EXPECT_EQ(sim.Stop(), 0);
        const std::string err = test::FileText(errPath);
        const std::string said = "orla-cli: no further attempt for " + kFirst + ": ";
        if (c.ended.empty()) {
            EXPECT_FALSE(Contains(err, said)) << err;
        } else {
            EXPECT_EQ(Count(err, said), 1u) << err;
            EXPECT_TRUE(Contains(err, said + c.ended + "\n")) << err;
        }
        const std::string lines = test::FileText(report);
        EXPECT_EQ(Count(lines, "\n"), 2u) << lines;
        EXPECT_TRUE(Contains(lines, "," + std::to_string(c.attempts) + "," + sim.Port() + ",\n"))
            << lines;
    }
}

// Whether another station could take the accessory now: its lock file is free.
bool LockFree(const fs::path& folder, const std::string& lockName) {
    const std::string path = (folder / "orla" / lockName).string();
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return true;
    const bool free = flock(fileno(file), LOCK_EX | LOCK_NB) == 0;
    std::fclose(file);
    return free;
}

TEST_F(RadioTrouble, RepeatPassesOverAnAccessoryThatKeepsFailingAndUpdatesTheNext) {
    // The first accessory answers first and loses its link in both its attempts.
    SimProcess sim(ORLA_SIM_PATH, Sim({"--device", "address=" + kFirst, "--device",
                                       "address=" + kSecond + ",delay=0.5", "--drop-link", "3",
                                       "--drop-link", "3"}));
    const std::string errPath = Path("cli.stderr");
    const std::string report = Path("report.csv");
    auto cli = test::Start({ORLA_CLI_PATH, "--port", sim.Port(), "--firmware", Firmware(7),
                            "--repeat", "--retries", "1", "--report", report},
                           errPath);
    const auto end = Clock::now() + 60s;
    while (!Contains(test::FileText(errPath), kSecond + " success ") && Clock::now() < end)
        std::this_thread::sleep_for(100ms);
    // The one given up is free for another station; the one updated is held no longer either:
    // the session's own file keeps it from a second update.
    EXPECT_TRUE(LockFree(folder, "A0B1C2D3E4F5.lock"));
    EXPECT_TRUE(LockFree(folder, "A0B1C2D3E4F6.lock"));
    kill(cli.pid, SIGINT);
    test::ReadAll(cli.out);
    std::fclose(cli.out);
    EXPECT_EQ(test::Wait(cli.pid), 1);
    EXPECT_EQ(sim.Stop(), 0);
    const std::string err = test::FileText(errPath);
    EXPECT_TRUE(Contains(err, "orla-cli: no further attempt for " + kFirst + ": 2 attempts made\n"))
        << err;
    EXPECT_TRUE(Contains(err, " " + kFirst + " fail ")) << err;
    EXPECT_TRUE(Contains(err, "orla-cli: " + kFirst +
                                  " still fails: passed over for the rest of the session, and "
                                  "left free for another station\n"))
        << err;
    EXPECT_TRUE(Contains(
        err, "orla-cli: passed over RV-KT9 " + kFirst + ": it failed earlier in this session\n"))
        << err;
    EXPECT_TRUE(Contains(err, "orla-cli: session over: 1 updated, 1 failed\n")) << err;
    const std::string summary = test::FileText(Path("summary.txt"));
    EXPECT_TRUE(Contains(summary, "accessory " + kFirst + ": transfers 2, finishes 0,")) << summary;
    EXPECT_TRUE(Contains(summary, "accessory " + kSecond + ": transfers 1, finishes 1,"))
        << summary;
    // One line each, the first accessory's over both its attempts.
    const std::string lines = test::FileText(report);
    EXPECT_EQ(Count(lines, "\n"), 3u) << lines;
    const auto lineOf = [&lines](const std::string& address) {
        const auto at = lines.find("," + address + ",");
        return at == std::string::npos ? "" : lines.substr(at, lines.find('\n', at) - at + 1);
    };
    EXPECT_TRUE(Contains(lineOf(kFirst), ",fail,") &&
                lineOf(kFirst).ends_with(",2," + sim.Port() + ",\n"))
        << lines;
    EXPECT_TRUE(Contains(lineOf(kSecond), ",success,") &&
                lineOf(kSecond).ends_with(",1," + sim.Port() + ",\n"))
        << lines;
}

}  // namespace
}  // namespace orla
