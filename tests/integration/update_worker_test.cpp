// Whole update runs against the simulated adapter: the log line for line, the commands byte for
// byte, the pauses in order, the image the accessory received, and every way a run can fail,
// each ending on the failure path within its bound with the port closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hci/commands.h"
#include "process.h"
#include "recording_view.h"
#include "sim/memory_link.h"
#include "sim/pty_server.h"
#include "update/adapter_search.h"
#include "update/firmware.h"
#include "update/firmware_file.h"
#include "update/update_run.h"

namespace orla {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The left side is taken by value, so the result is built in that copy and neither operand
// changes.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Short bounds, so that the rows that wait for a silent adapter stay quick.
hci::Bounds TestBounds() {
    // Several tests depend on how these values relate, and some expected causes quote them: "scan:
    // no answer for 2 s" comes from the discovery bound and "link setup: no answer for 300 ms"
    // from linkEstablished. Changing a bound means changing those texts and timings too.
    hci::Bounds bounds;
    bounds.commandStatus.time = 300ms;
    bounds.initDone.time = 300ms;
    bounds.discovery.time = 2s;
    bounds.linkEstablished.time = 300ms;
    bounds.lookup.time = 300ms;
    bounds.write = 300ms;
    // How long one command may be sent again. Together with the 300 ms wait for a status it allows
    // four sends, at 0, 0.3, 0.6 and 0.9 s, which a test below counts.
    bounds.resend = 1s;
    return bounds;
}

// A run of the engine with pauses recorded instead of waited for.
struct TestRun {
    test::RecordingView view;
    UpdateState state;
    RunOptions options;
    // Every pause asked for, in seconds and in order, as long as a test does not replace
    // options.pause.
    std::vector<double> pauses;
    // Counts the calls of the close callback, so that closing twice shows up as clearly as not
    // closing.
    int portClosed = 0;
    RunOutcome outcome = RunOutcome::Failed;
    double seconds = 0;

    TestRun() {
        options.bounds = TestBounds();
        // Returning true tells the worker to go on; false would mean that the pause was cut short.
        // The function holds a pointer to this object, so a copied TestRun would still record into
        // the original.
        options.pause = [this](double s) {
            pauses.push_back(s);
            return true;
        };
    }
    // Runs the worker to its end on the calling thread and keeps its result. When options.image is
    // left alone, the embedded image kUpdateImageId is sent, and tests compare against that one.
    void Over(ByteStream& stream, std::stop_token stop = {}) {
        const auto start = Clock::now();
        outcome = UpdateWorker(
            stream, [this] { ++portClosed; }, view, state, options, stop);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
};

// The log of a run from the first command on, compared whole, so spelling and leading spaces
// count. The line about opening the port is not in it, since OpenForUpdate writes that one before
// the worker starts.
const Lines kSuccessLog = {
    "<Wireless update adapter> init",
    "    Set min interval time......",
    "    Set min interval time success",
    "    Set max interval time......",
    "    Set max interval time success",
    "<Wireless update adapter> init success",
    "Device discovering......",
    "    Found 1 wireless device   :    RV-KT9",
    "    Device discovery success",
    "Device establishing......",
    "    Device establish request success",
    "Get wireless device handle......",
    "    Get wireless device handle success",
    "Writing data to len adapter......",
    "    Write date success",
    "Verify......",
    " ",
    "***********************    UPDATE SUCCESS    ***********************",
    "[message] Update success, Thank you, Goodbye!",
    " ",
    " ",
};

// The application region of the update image and the fill of its last block.
std::vector<std::uint8_t> ExpectedImage(std::span<const std::uint8_t> image) {
    // The image must be at least kApplicationOffset bytes long, or this start would lie past its
    // end. An image of 0x2800 + 33 bytes gives 3 blocks, 48 bytes with 15 of fill; one of exactly
    // 0x2800 gives none.
    std::vector<std::uint8_t> sent(image.begin() + kApplicationOffset, image.end());
    sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    return sent;
}

// Turns the fixed-size packets of the command builders into vectors, so that commands of different
// lengths fit in one list and compare with the recorded ones.
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& packet) {
    return {packet.begin(), packet.end()};
}

TEST(UpdateRun, AWholeRunFromTheProbeToTheFinish) {
    sim::PtyServer adapter;
    ASSERT_TRUE(adapter.Start());
    SerialLink link;
    ASSERT_EQ(FindAdapterPort(link, {adapter.SlavePath()}), 1);
    // The probe closes the port behind it, and the run has to open it again. The link keeps the
    // path that was found, as OpenForUpdate is given none.
    EXPECT_FALSE(link.IsOpen());

    TestRun run;
    ASSERT_TRUE(OpenForUpdate(link, run.view));
    EXPECT_TRUE(link.IsOpen());
    const auto outcome =
        UpdateWorker(link, [&] { link.ClosePort(); }, run.view, run.state, run.options, {});
    EXPECT_EQ(outcome, RunOutcome::Succeeded);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(run.view.buttonStates, std::vector<bool>{true});

    // OpenForUpdate and the worker write to the same view, hence the opening line before those of
    // the run.
    Lines expected = {"Open <wireless update adapter> success"};
    expected.insert(expected.end(), kSuccessLog.begin(), kSuccessLog.end());
    EXPECT_EQ(run.view.log, expected);
    // The bar runs over the application region, then is emptied after the success message.
    const auto image = FirmwareImage(kUpdateImageId);
    ASSERT_EQ(run.view.ranges.size(), 2u);
    // The range spans 118,833 bytes: 7,427 full blocks of 16 and one byte more, which makes 7,428
    // blocks.
    EXPECT_EQ(run.view.ranges[0], std::make_pair(10'240, 129'073));
    EXPECT_EQ(run.view.ranges[1], std::make_pair(0, 100));
    // One position for each of the 7,428 blocks, and the final reset to 0.
    ASSERT_EQ(run.view.positions.size(), 7'429u);
    EXPECT_EQ(run.view.positions[0], 10'256);
    // Positions count whole blocks: 10,240 + 7,428 * 16 is 129,088, which is 15 past the end of
    // the range because the last block is mostly fill.
    EXPECT_EQ(run.view.positions[7'427], 129'088);
    EXPECT_EQ(run.view.positions.back(), 0);

    // Every command the adapter received, in order, the probe's GAP_DeviceInit first.
    std::vector<std::vector<std::uint8_t>> commands = {
        Bytes(hci::GapDeviceInit()),
        Bytes(hci::GapDeviceInit()),
        {0x01, 0x30, 0xFE, 0x03, 0x15, 0x06, 0x00},
        {0x01, 0x30, 0xFE, 0x03, 0x16, 0x06, 0x00},
        {0x01, 0x04, 0xFE, 0x03, 0x03, 0x01, 0x00},
        {0x01, 0x05, 0xFE, 0x00},
        {0x01, 0x09, 0xFE, 0x09, 0x00, 0x00, 0x00, 0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0},
        {0x01, 0xB4, 0xFD, 0x08, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xF1, 0xFF},
        {0x01, 0xB4, 0xFD, 0x08, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xF6, 0xFF},
        {0x01, 0xB6, 0xFD, 0x06, 0x00, 0x00, 0x25, 0x00, 0x01, 0xA5},
    };
    // The blocks go to handle 0x0028, while the begin command above and the three commands below
    // use 0x0025. In the packets both opcode and handle are low byte first, so B6 FD is 0xFDB6 and
    // 25 00 is 0x0025.
    for (std::size_t k = 0; k < BlockCount(image.size()); ++k) {
        commands.push_back(Bytes(hci::GattWriteNoRsp(0x0000, 0x0028, ImageBlock(image, k))));
    }
    // After the last block come the checksum request, the read of the checksum and the finish
    // command, in this order. The numbers of writes used in later tests rest on it: the begin
    // command is 1, the blocks are 2 to 7,429, the request is 7,430 and the finish 7,431.
    commands.push_back({0x01, 0xB6, 0xFD, 0x06, 0x00, 0x00, 0x25, 0x00, 0x01, 0x80});
    commands.push_back({0x01, 0x8A, 0xFD, 0x04, 0x00, 0x00, 0x25, 0x00});
    commands.push_back({0x01, 0xB6, 0xFD, 0x06, 0x00, 0x00, 0x25, 0x00, 0xA5, 0xAB});
    const auto records = adapter.GetRecords();
    // Fatal, so that the loop below does not index past the shorter list.
    ASSERT_EQ(records.commands.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // Stops at the first difference, because one missing or extra command would shift the
        // thousands after it and report them all.
        ASSERT_EQ(records.commands[i].bytes, commands[i]) << "command " << i;
    }
    EXPECT_EQ(records.image, ExpectedImage(image));
    EXPECT_TRUE(records.finished);
}

TEST(UpdateRun, APortThatWillNotReopenForTheRunIsNamedWithItsCause) {
    sim::PtyServer adapter;
    ASSERT_TRUE(adapter.Start());
    SerialLink other;
    other.SetDevicePath(adapter.SlavePath());
    // This link keeps the port open for the rest of the test, which is what makes the second open
    // fail as in use.
    ASSERT_TRUE(other.OpenPort(UpdateRunProfile));

    SerialLink link;
    link.SetDevicePath(adapter.SlavePath());
    test::RecordingView view;
    EXPECT_FALSE(OpenForUpdate(link, view));
    EXPECT_EQ(view.log, Lines{"Open <wireless update adapter> fail"});
    // The log gets the fixed line, and the reason goes to the separate list of causes, with the
    // path and what the system said about it.
    EXPECT_EQ(view.causes,
              Lines{"cannot open " + adapter.SlavePath() + ": in use by another program"});
}

TEST(UpdateRun, ThePausesComeInOrderAndAddUpToTheFloor) {
    sim::MemoryLink adapter;
    TestRun run;
    run.Over(adapter);
    ASSERT_EQ(run.outcome, RunOutcome::Succeeded);

    // The eight pauses up to the first block add up to 3.7 s. The 7,428 of 10 ms add 74.28 s and
    // the last four 5.7 s, together 83.68 s.
    std::vector<double> expected = {0.3, 0.2, 0.3, 0.3, 1.0, 0.3, 1.0, 0.3};
    expected.insert(expected.end(), 7'428, 0.01);
    expected.insert(expected.end(), {0.2, 0.2, 0.3, 5.0});
    // Exact comparison works because the values are recorded as they were passed. The sum below
    // needs a tolerance, since adding 0.01 thousands of times gathers rounding errors.
    EXPECT_EQ(run.pauses, expected);
    double total = 0;
    for (double pause : run.pauses)
        total += pause;
    EXPECT_NEAR(total, 83.68, 1e-6);
}

// One row of the pacing test: the pace to run with, whether the line has the speed of a real UART,
// and what the adapter does to disturb it. The defaults let plain rows leave out the last two
// fields.
struct PaceCase {
    const char* name;
    Pace pace;
    bool uart;
    // Data writes (from 1) that the adapter refuses.
    std::vector<int> refused = {};
    // Each block's command status comes later than the next block is due.
    bool slowStatus = false;
};

TEST(UpdateRun, AtRealSpeedBlocksGoOutAtLeast10msApartOneAtATimeWithEitherPace) {
    const PaceCase cases[] = {
        {"answer", Pace::Answer, false},
        {"answer at 57600 baud", Pace::Answer, true},
        {"answer at 57600 baud, refusals", Pace::Answer, true, {3, 4, 10}},
        {"send at 57600 baud", Pace::Send, true},
        {"send at 57600 baud, refusals", Pace::Send, true, {3, 4, 10}},
        {"send at 57600 baud, status slower than the pace", Pace::Send, true, {}, true},
    };
    // 645 application bytes make 41 blocks, the last with 5 bytes of image and 11 of fill. The
    // small image keeps the test short although its pauses are real.
    std::vector<std::uint8_t> image(0x2800 + 40 * 16 + 5, 0x5A);
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario;
        scenario.uart = c.uart;
        // The numbers count sends and not blocks, so a resend uses up a number: after a refused 3,
        // send 4 is the same block again, and refusing that too makes the block go out a third
        // time.
        for (const int write : c.refused)
            scenario.refusedBlocks.push_back({write, 0x13});
        // 64 bytes of noise take 11 ms on the line, ahead of each GATT_WriteNoRsp's status.
        if (c.slowStatus) scenario.garbage = {{{0xFDB6, 0}, std::vector<std::uint8_t>(64, 0)}};
        sim::MemoryLink adapter(scenario);
        TestRun run;
        run.options.image = image;
        run.options.pace = c.pace;
        // The pauses of the transfer are waited for in full; the others are skipped.
        run.options.pause = [](double seconds) {
            // The threshold lies between the 10 ms pause after a block and the shortest of the
            // others, 0.2 s.
            return seconds < 0.05 ? hci::WaitSeconds(seconds) : true;
        };
        run.Over(adapter);
        ASSERT_EQ(run.outcome, RunOutcome::Succeeded);
        const auto records = adapter.GetRecords();
        EXPECT_EQ(records.image, ExpectedImage(image));
        ASSERT_TRUE(records.shortestBlockGap);
        EXPECT_GE(*records.shortestBlockGap, 10ms);
        // With either pace, no block may leave before the one ahead of it has its command status,
        // even when that status is slower than the pace.
        EXPECT_EQ(records.blocksBeforeStatus, 0);
        std::vector<sim::CommandRecord> writes;
        for (const auto& command : records.commands) {
            // A block's write is 24 bytes: 4 of packet header, 2 of connection handle, 2 of
            // attribute handle and 16 of data. The begin, checksum and finish commands have the
            // same opcode but 10 bytes, so the length keeps them out.
            if (command.bytes.size() == 24 && command.Opcode() == 0xFDB6) writes.push_back(command);
        }
        // Each refusal costs one more send: 41 writes without any, 44 with three.
        ASSERT_EQ(writes.size(), 41u + c.refused.size());
        // With answer every block, and with either pace a refused one, waits 10 ms from the
        // status that went before it.
        for (std::size_t k = 1; k < writes.size(); ++k) {
            // Refusals are numbered from 1 and the vector from 0, so number k is writes[k - 1] and
            // writes[k] is its resend. With 3 refused, k = 3 compares the fourth write with the
            // status of the third.
            const bool refused = std::ranges::count(c.refused, static_cast<int>(k)) > 0;
            // Fatal, because the time of the status is dereferenced just below.
            ASSERT_TRUE(writes[k - 1].answered);
            if (c.pace == Pace::Answer || refused) {
                EXPECT_GE(writes[k].handed - *writes[k - 1].answered, 10ms) << "write " << k + 1;
            }
        }
    }
}

TEST(UpdateRun, RefusedBlocksAreSentAgainAndEnterTheChecksumsOnce) {
    sim::Scenario scenario;
    // Sends 1 and 2 are both of block 1, which is therefore refused twice in a row. The last row
    // refuses a send near the end of the transfer.
    scenario.refusedBlocks = {{1, 0x04}, {2, 0x13}, {500, 0x04}, {7'428, 0x13}};
    // A sum over the bytes changes when a block is counted twice, so the run would fail in the
    // verify step if a resend entered it again.
    scenario.checksum = sim::ChecksumMode::ByteSum;
    sim::MemoryLink adapter(scenario);
    TestRun run;
    run.Over(adapter);
    EXPECT_EQ(run.outcome, RunOutcome::Succeeded);
    const auto records = adapter.GetRecords();
    EXPECT_EQ(records.image, ExpectedImage(FirmwareImage(kUpdateImageId)));
    // One begin command, 7,428 blocks, four resends, then the checksum request and the finish
    // command.
    EXPECT_EQ(records.Count(0xFDB6), 1 + 7'428 + 4 + 2);
}

TEST(UpdateRun, ALateAnswerToTheBeginCommandIsNotTakenForALaterBlocksAnswer) {
    sim::Scenario scenario;
    // The begin command's status comes after its wait gave up and it was sent again; a block
    // refused later must be sent again itself, not the one after it.
    scenario.lateEvents = {{{hci::kGattWriteNoRsp, 1}, 400ms}};
    // Block 500 in the middle of the transfer: if the late status had put the answers one off,
    // this refusal would be credited to a neighbouring block and the image would arrive with a
    // hole.
    scenario.refusedBlocks = {{500, 0x04}};
    sim::MemoryLink adapter(scenario);
    TestRun run;
    run.Over(adapter);
    EXPECT_EQ(run.outcome, RunOutcome::Succeeded) << ::testing::PrintToString(run.view.log);
    const auto records = adapter.GetRecords();
    EXPECT_EQ(records.image, ExpectedImage(FirmwareImage(kUpdateImageId)));
    // The status arrives after 400 ms but the wait is 300 ms, so the begin command goes out twice.
    // Then come 7,428 blocks, one resend, the checksum request and the finish command.
    EXPECT_EQ(records.Count(0xFDB6), 2 + 7'428 + 1 + 2);
}

TEST(UpdateRun, ALateRefusalIsFollowedByTheResendsOwnAnswerWhichEndsTheResends) {
    sim::Scenario scenario;
    // Block 100's first send is refused, but only after its wait gave up and it was sent again;
    // the second send's success comes right behind, and the block is not sent a third time.
    scenario.refusedBlocks = {{100, 0x13}};
    // This list counts every GATT_WriteNoRsp, the begin command included, so 101 is the first send
    // of block 100. The refusals above count blocks alone. The 400 ms again exceed the 300 ms
    // wait.
    scenario.lateEvents = {{{hci::kGattWriteNoRsp, 101}, 400ms}};
    sim::MemoryLink adapter(scenario);
    TestRun run;
    run.Over(adapter);
    EXPECT_EQ(run.outcome, RunOutcome::Succeeded) << ::testing::PrintToString(run.view.log);
    const auto records = adapter.GetRecords();
    EXPECT_EQ(records.image, ExpectedImage(FirmwareImage(kUpdateImageId)));
    // Exactly one resend. Taking the late refusal as the answer to the second send would add
    // another.
    EXPECT_EQ(records.Count(0xFDB6), 1 + 7'428 + 1 + 2);
}

TEST(UpdateRun, ImagesOfEveryShapeArriveWhole) {
    // No application bytes and so no block, then one byte with 15 of fill, two blocks exactly
    // full, and two full ones followed by a single byte.
    const std::size_t lengths[] = {0x2800, 0x2800 + 1, 0x2800 + 32, 0x2800 + 33};
    for (const std::size_t length : lengths) {
        std::vector<std::uint8_t> image(length);
        // The byte value steps by 7 and wraps at 256, so neighbouring blocks differ and one that
        // is lost, repeated or swapped changes the received image.
        for (std::size_t i = 0; i < length; ++i)
            image[i] = static_cast<std::uint8_t>(i * 7 + 3);
        sim::MemoryLink adapter;
        TestRun run;
        run.options.image = image;
        run.Over(adapter);
        EXPECT_EQ(run.outcome, RunOutcome::Succeeded) << length;
        EXPECT_EQ(adapter.GetRecords().image, ExpectedImage(image)) << length;
    }
}

// The update image as Intel HEX, the way the sample generator releases it (erased flash left
// out), read from its file like --firmware reads it: the accessory gets exactly the embedded
// image's bytes.
TEST(UpdateRun, AnImageFromAnIntelHexFileArrivesAsTheEmbeddedOne) {
    const std::string folder = ::testing::TempDir() + "orla-update-run-hex";
    const auto maker = test::Start({ORLA_MAKE_FIRMWARE_PATH, "--hex", folder});
    // Drained before the wait, so that the generator cannot block on a full pipe; its exit status
    // then shows that the file is complete.
    test::ReadAll(maker.out);
    std::fclose(maker.out);
    ASSERT_EQ(test::Wait(maker.pid), 0);
    const FirmwareFile file = ReadFirmwareFile(folder + "/135.hex");
    ASSERT_EQ(file.error, FirmwareFileError::None);
    // Makes sure that the file was read as Intel HEX, as the test would prove nothing about that
    // reader otherwise.
    ASSERT_EQ(file.format, FirmwareFormat::IntelHex);

    sim::MemoryLink adapter;
    TestRun run;
    run.options.image = file.bytes;
    run.Over(adapter);
    EXPECT_EQ(run.outcome, RunOutcome::Succeeded);
    const auto records = adapter.GetRecords();
    // The file leaves out erased flash, so equality here also shows that the reader put the right
    // bytes in the gaps.
    EXPECT_EQ(records.image, ExpectedImage(FirmwareImage(kUpdateImageId)));
    EXPECT_TRUE(records.finished);
}

// One way for a run to fail. The knob changes a default scenario, and the other fields say what
// the user then sees and how long the run may take. The cause is a beginning, since some causes go
// on with figures that vary.
struct FailureCase {
    const char* what;
    std::function<void(sim::Scenario&)> knob;
    Lines closing;  // the last lines of the log, the outcome message among them
    RunOutcome outcome;
    double within;      // seconds
    std::string cause;  // how the last cause reported begins
};

const std::string kFailed = "[message] Update fail,please retry again";

// A default device under another name, for accessories that are not the target.
sim::Device Named(std::string name) {
    sim::Device device;
    device.name = std::move(name);
    return device;
}

// A default device at another address. It keeps the target's name, so several of these compete for
// the update.
sim::Device At(sim::Address address) {
    sim::Device device;
    device.address = address;
    return device;
}

// Each row breaks one step of an otherwise good run, roughly in the order of the steps. An
// override names an opcode, which of its uses is meant, counted from 1, and the status to answer
// with.
TEST(UpdateRun, EveryFailureEndsOnTheFailurePath) {
    const FailureCase cases[] = {
        {"adapter refuses init",
         [](auto& s) {
             s.statusOverrides = {{0xFE00, 1, 0x01}};
         },
         {"<Wireless update adapter> init", "<Wireless update adapter> init fail", kFailed, " ",
          " "},
         RunOutcome::Failed,
         1,
         "adapter init: the adapter said refused (0x01)"},
        {"init done with an error",
         [](auto& s) { s.initDoneStatus = 0x01; },
         {"<Wireless update adapter> init error", kFailed, " ", " "},
         RunOutcome::Failed,
         1,
         "adapter init done: the adapter reported status 0x01"},
        {"minimum interval refused",
         [](auto& s) {
             // Both intervals are set with opcode 0xFE30, the minimum first, so use 1 is the
             // minimum and use 2, in the next row, the maximum.
             s.statusOverrides = {{0xFE30, 1, 0x02}};
         },
         {"    Set min interval time......", "    Set min interval time fail", kFailed, " ", " "},
         RunOutcome::Failed,
         1,
         "minimum connection interval: the adapter said refused (0x02)"},
        {"maximum interval refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE30, 2, 0x02}};
         },
         {"    Set max interval time......", "    Set max interval time Fail", kFailed, " ", " "},
         RunOutcome::Failed,
         1,
         "maximum connection interval: the adapter said refused (0x02)"},
        {"scan request refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE04, 1, 0x11}};
         },
         {"Device discovering......", "    Device discovery request fail", kFailed, " ", " "},
         RunOutcome::Failed,
         1,
         "scan request: the adapter said refused (0x11)"},
        {"scan ends with an error",
         [](auto& s) {
             // With no device found the scan runs to its end by itself, and the status it ends
             // with is what the run has to judge.
             s.devices.clear();
             s.discoveryDoneStatus = 0x11;
         },
         {"Device discovering......", "    Wait device discovery request done fail", kFailed, " ",
          " "},
         RunOutcome::Failed,
         1,
         "scan: the adapter reported status 0x11"},
        {"scan ends with status 0x05",
         [](auto& s) {
             s.devices.clear();
             s.discoveryDoneStatus = 0x05;
         },
         {"Device discovering......", "    Wait device discovery request done fail", kFailed, " ",
          " "},
         RunOutcome::Failed,
         1,
         "scan: the adapter reported status 0x05"},
        {"nothing in range",
         [](auto& s) { s.devices.clear(); },
         {"Device discovering......", "    Device discovery success",
          "    RV-KT9 no found, please check RV-KT9", kFailed, " ", " "},
         RunOutcome::NotFound,
         1,
         "scan: no device named RV-KT9 answered"},
        {"only other names in range",
         [](auto& s) {
             // Neither name is RV-KT9: the comparison respects case, so "rv-kt9" is listed in the
             // log and still not taken.
             s.devices = {Named("rv-kt9"), Named("Lamp")};
         },
         {"    Found 1 wireless device   :    rv-kt9", "    Found 1 wireless device   :    Lamp",
          "    Device discovery success", "    RV-KT9 no found, please check RV-KT9", kFailed, " ",
          " "},
         RunOutcome::NotFound,
         1,
         "scan: no device named RV-KT9 answered"},
        {"the target answers with another scan-response type",
         [](auto& s) { s.devices[0].responseType = 0x02; },
         {"    Device discovery success", "    RV-KT9 no found, please check RV-KT9", kFailed, " ",
          " "},
         RunOutcome::NotFound,
         1,
         "scan: no device named RV-KT9 answered"},
        {"link request refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE09, 1, 0x10}};
         },
         {"Device establishing......", "    Device establish request fail", kFailed, " ", " "},
         RunOutcome::Failed,
         1,
         "link request: the adapter said refused (0x10)"},
        {"link fails",
         [](auto& s) { s.linkStatus = 0x3E; },
         {"Device establishing......", "    Wait device establish request fail", kFailed, " ", " "},
         RunOutcome::Failed,
         1,
         "link setup: the adapter reported status 0x3E"},
        {"link fails with status 0x05",
         [](auto& s) { s.linkStatus = 0x05; },
         {"Device establishing......", "    Wait device establish request fail", kFailed, " ", " "},
         RunOutcome::Failed,
         1,
         "link setup: the adapter reported status 0x05"},
        {"control lookup refused: the run goes on, and the read of handle 0 fails",
         [](auto& s) {
             // The first lookup is for the control characteristic. Its failure is logged but does
             // not end the run, so the control handle stays 0 and the trouble surfaces when the
             // checksum is read.
             s.statusOverrides = {{0xFDB4, 1, 0x15}};
         },
         {"Get wireless device handle......", "    Get wireless device handle fail 1",
          "    Get wireless device handle success", "Writing data to len adapter......",
          "    Write date success", "Verify......", "    Verify error", kFailed, " ", " "},
         RunOutcome::Failed,
         3,
         "checksum read: the accessory refused the request (ATT error 0x01)"},
        {"data lookup refused",
         [](auto& s) {
             // The second lookup is for the data characteristic. Without its handle there is
             // nowhere to write the blocks, so this failure does end the run.
             s.statusOverrides = {{0xFDB4, 2, 0x15}};
         },
         {"Get wireless device handle......", "    Get wireless device handle fail 2", kFailed, " ",
          " "},
         RunOutcome::Failed,
         1,
         "data characteristic lookup: the adapter said refused (0x15)"},
        {"no data characteristic: nothing is streamed to a stale handle",
         [](auto& s) { s.data.lookup = sim::Lookup::NotFound; },
         {"Get wireless device handle......", "    Get wireless device handle fail 3", kFailed, " ",
          " "},
         RunOutcome::Failed,
         1,
         "data characteristic lookup: the accessory has no data characteristic 0xFFF6"},
        {"data lookup answered with an error and no end",
         [](auto& s) { s.data.lookup = sim::Lookup::ErrorRsp; },
         {"Get wireless device handle......", "    Get wireless device handle fail 3", kFailed, " ",
          " "},
         RunOutcome::Failed,
         1,
         "data characteristic lookup: the accessory refused the request (ATT error 0x0A)"},
        {"a block's answer arrives broken",
         [](auto& s) {
             // Write 1 is the begin command, so the fifth is block 4. Its status loses the last of
             // its 6 bytes.
             s.truncations = {{{0xFDB6, 5}, 1}};
         },
         {"Writing data to len adapter......", "    Write date fail", kFailed, " ", " "},
         RunOutcome::Failed,
         2,
         "block 4 of 7428: the answer was cut short (5 of 6 bytes)"},
        {"the accessory's checksum is wrong",
         [](auto& s) { s.checksum = sim::ChecksumMode::Wrong; },
         {"    Write date success", "Verify......", "    Verify error", kFailed, " ", " "},
         RunOutcome::Failed,
         3,
         "verify: the accessory computed 0x"},
        {"the checksum read is refused",
         [](auto& s) { s.readStatus = 0x02; },
         {"Verify......", "    Verify error", kFailed, " ", " "},
         RunOutcome::Failed,
         3,
         "checksum read: the accessory answered with status 0x02"},
        {"the finish command is never accepted",
         [](auto& s) {
             // Use 7,431 is the finish command: one begin, 7,428 blocks and the checksum request
             // go before it. The final true extends the refusal to the resends, so the resend
             // bound ends the run.
             s.statusOverrides = {{0xFDB6, 7'431, 0x04, true}};
         },
         {"    Write date success", "Verify......", kFailed, " ", " "},
         RunOutcome::Failed,
         3,
         "finish command: the adapter said refused (0x04), sent "},
        {"the adapter falls silent mid-transfer",
         [](auto& s) { s.silentFromCommand = 100; },
         {"Writing data to len adapter......", "    Write date fail", kFailed, " ", " "},
         RunOutcome::Failed,
         2,
         "block 91 of 7428: no answer, sent "},
        {"the port vanishes mid-transfer",
         [](auto& s) { s.vanishAtCommand = 100; },
         {"Writing data to len adapter......", "    Write date fail", kFailed, " ", " "},
         RunOutcome::Failed,
         2,
         "block 91 of 7428: the port went away (Input/output error)"},
        {"noise that looks like the start of an event swallows the link event",
         [](auto& s) {
             // The last two bytes, 04 FF, are how a vendor-specific HCI event begins. The 04 that
             // opens the real link event is then read as a length, and the event is lost as the
             // contents of a false one. Nothing repeats it, so the wait runs out.
             s.garbage = {{{0x0605, 1}, {0x00, 0xFF, 0x55, 0x04, 0xFF}}};
         },
         {"Device establishing......", "    Wait device establish request fail", kFailed, " ", " "},
         RunOutcome::Failed,
         2,
         "link setup: no answer for 300 ms"},
        {"a scan that never ends",
         [](auto& s) {
             // A found target would make the run cancel the scan, so there is none, and an hour is
             // far beyond the 2 s bound.
             s.devices.clear();
             s.scanTime = std::chrono::hours(1);
         },
         {"Device discovering......", "    Wait device discovery request done fail", kFailed, " ",
          " "},
         RunOutcome::Failed,
         3,
         "scan: no answer for 2 s"},
    };
    for (const auto& c : cases) {
        sim::Scenario scenario;
        // Set before the knob runs, so that a row can still choose another scan time, as the last
        // one does.
        scenario.scanTime = 100ms;
        c.knob(scenario);
        sim::MemoryLink adapter(scenario);
        TestRun run;
        run.Over(adapter);
        EXPECT_EQ(run.outcome, c.outcome) << c.what;
        // Fatal, since the tail below would otherwise begin before the start of the log.
        ASSERT_GE(run.view.log.size(), c.closing.size()) << c.what;
        const Lines tail(run.view.log.end() - static_cast<long>(c.closing.size()),
                         run.view.log.end());
        EXPECT_EQ(tail, c.closing) << c.what;
        // Whatever failed, the port is closed exactly once and the view hears about its button
        // once.
        EXPECT_EQ(run.portClosed, 1) << c.what;
        EXPECT_EQ(run.view.buttonStates, std::vector<bool>{true}) << c.what;
        EXPECT_LT(run.seconds, c.within) << c.what;
        // A failed run must not have sent an accepted finish command, or the accessory would take
        // the image as complete.
        EXPECT_FALSE(adapter.GetRecords().finished) << c.what;
        // Fatal, because back() on an empty list is undefined.
        ASSERT_FALSE(run.view.causes.empty()) << c.what;
        EXPECT_TRUE(run.view.causes.back().starts_with(c.cause))
            << c.what << ": " << run.view.causes.back();
    }
}

// One disturbance that a run has to live with. There is no expected text, as each of these runs
// must end like an undisturbed one.
struct SurvivedCase {
    const char* what;
    std::function<void(sim::Scenario&)> knob;
};

TEST(UpdateRun, WhatARealAdapterMaySayDoesNotStopAnUpdate) {
    const SurvivedCase cases[] = {
        {"unrelated events before every event",
         [](auto& s) {
             // The pair {0, 0} stands for every event, where other rows name an opcode and which
             // of its events is meant.
             s.interleaves = {{{0, 0}, sim::StrayKind::Notification}};
         }},
        {"command statuses for commands never sent",
         [](auto& s) {
             s.interleaves = {{{0, 0}, sim::StrayKind::ForeignStatus}};
         }},
        {"the scan ends on its own just before the cancel",
         [](auto& s) { s.scanEndsBeforeCancel = true; }},
        {"a link event with the newer role byte", [](auto& s) { s.linkRoleByte = true; }},
        {"line noise before every event",
         [](auto& s) {
             s.garbage = {{{0, 0}, {0x00, 0xFF, 0x55}}};
         }},
        {"the accessory answers with the byte sum",
         [](auto& s) { s.checksum = sim::ChecksumMode::ByteSum; }},
        {"several lookup answers, the last one right", [](auto& s) { s.data.responses = 3; }},
        {"a failing cancel: the scan runs to its end",
         [](auto& s) {
             // The cancel is refused, so the run has to wait for the scan to end by itself. 500 ms
             // keeps that well inside the 2 s discovery bound.
             s.statusOverrides = {{0xFE05, 1, 0x12}};
             s.scanTime = 500ms;
         }},
        {"two accessories in range: the first one found is updated",
         [](auto& s) {
             // Both devices have the target's name. The check of linkedAddress below expects the
             // first.
             s.devices = {At({1, 2, 3, 4, 5, 6}), At({6, 5, 4, 3, 2, 1})};
         }},
        // The adapter refuses with 0x04 or 0x13 while its buffers are full, for as long as it
        // takes them to drain; forty refusals in a row are far more than a count of sends would
        // allow, well inside the resend bound.
        {"a busy adapter refuses a block forty times in a row",
         [](auto& s) {
             // Sends 100 to 139 are all block 100, since a refused block is sent again before the
             // next. Odd sends are answered with 0x04 and even ones with 0x13, so both busy
             // statuses are met.
             for (int n = 100; n < 140; ++n)
                 s.refusedBlocks.push_back({n, std::uint8_t(n % 2 ? 0x04 : 0x13)});
         }},
        {"... the begin command",
         [](auto& s) {
             // The first forty writes are all the begin command, and no block goes out until the
             // 41st is accepted.
             for (int n = 1; n <= 40; ++n)
                 s.statusOverrides.push_back({0xFDB6, n, 0x04});
         }},
        {"... the checksum request and its read",
         [](auto& s) {
             // Write 7,430 is the first checksum request, after the begin command and 7,428
             // blocks, and the thirty-nine resends take the numbers up to 7,469.
             for (int n = 7'430; n < 7'470; ++n)
                 s.statusOverrides.push_back({0xFDB6, n, 0x13});
             // The read has an opcode of its own, 0xFD8A, so its uses count from 1 again.
             for (int n = 1; n <= 40; ++n)
                 s.statusOverrides.push_back({0xFD8A, n, 0x04});
         }},
        {"... the finish command",
         [](auto& s) {
             // The checksum request is accepted at once here, so the finish command begins at
             // write 7,431.
             for (int n = 7'431; n < 7'471; ++n)
                 s.statusOverrides.push_back({0xFDB6, n, 0x04});
         }},
    };
    for (const auto& c : cases) {
        sim::Scenario scenario;
        c.knob(scenario);
        sim::MemoryLink adapter(scenario);
        TestRun run;
        run.Over(adapter);
        EXPECT_EQ(run.outcome, RunOutcome::Succeeded) << c.what;
        const auto records = adapter.GetRecords();
        EXPECT_TRUE(records.finished) << c.what;
        EXPECT_EQ(records.linkedAddress, scenario.devices[0].address) << c.what;
        EXPECT_EQ(records.image, ExpectedImage(FirmwareImage(kUpdateImageId))) << c.what;
        // Resends that lead to success are not failures, so no cause may be reported for them.
        EXPECT_TRUE(run.view.causes.empty()) << c.what;
        // Notes depend on the disturbance and may be missing. Where there were some, an empty one
        // has to follow, or the bar would keep an outdated explanation.
        if (!run.view.notes.empty()) {
            EXPECT_EQ(run.view.notes.back(), "") << c.what << ": the note goes once the bar moves";
        }
    }
}

TEST(UpdateRun, ASilentAdapterIsAskedAgainUntilTheResendBoundAndNoLonger) {
    sim::Scenario scenario;
    // Nine commands go before the first block: init, two intervals, scan, cancel, link, two
    // lookups and begin. Command 100 is therefore block 91, the number in the note expected below.
    scenario.silentFromCommand = 100;
    sim::MemoryLink adapter(scenario);
    TestRun run;
    run.Over(adapter);
    EXPECT_EQ(run.outcome, RunOutcome::Failed);
    // Each wait ends after 300 ms: sent at 0, 0.3, 0.6 and 0.9 s, the last wait cut at 1 s.
    EXPECT_GE(run.seconds, 1.0);
    // Leaves a quarter of a second for the steps before and after the silent block, less than the
    // 300 ms that one more full wait would take.
    EXPECT_LT(run.seconds, 1.25);
    const auto records = adapter.GetRecords();
    ASSERT_GE(records.commands.size(), 100u);
    // Index 99 is command 100, the first without an answer. Counting its exact bytes gives the
    // first send and all resends together.
    const auto& block = records.commands[99].bytes;
    const auto sends = std::count_if(records.commands.begin(), records.commands.end(),
                                     [&block](const auto& c) { return c.bytes == block; });
    EXPECT_EQ(sends, 4);
    // Meanwhile the progress bar says why it does not move.
    EXPECT_EQ(run.view.notes, Lines(3, "no answer, sending block 91 again") + Lines{""});
}

// The simulated adapter behind a port whose writes fail from the Nth on, as when it stalls past
// the write bound: after that no answer comes, and a read waits out its deadline.
class WritesFailFrom : public ByteStream {
  public:
    // Holds a reference, so the adapter has to outlive this object. The first failing write is
    // counted from 1.
    WritesFailFrom(sim::MemoryLink& adapter, int first) : inner(adapter), failFrom(first) {}
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline deadline,
                     std::stop_token stop) override {
        // Until the failing write, reads pass through. From then on the adapter's answers are out
        // of reach, and a worker that still waited for one would spend its full bound here, which
        // the time limit of the test would show.
        if (writes < failFrom) return inner.Read(buffer, deadline, stop);
        std::this_thread::sleep_until(deadline);
        return 0;
    }
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline deadline,
                      std::stop_token stop) override {
        // The write is counted before the comparison, so a value of 1 fails the very first one.
        // Returning 0 says that none of the bytes went out.
        if (++writes >= failFrom) return 0;
        return inner.Write(bytes, deadline, stop);
    }
    void DiscardInput() override { inner.DiscardInput(); }

  private:
    sim::MemoryLink& inner;
    int failFrom;
    int writes = 0;
};

TEST(UpdateRun, AnErrorResponseEndsALookupOrTheChecksumReadAtOnce) {
    const struct {
        const char* what;
        std::function<void(sim::Scenario&)> knob;
        std::string closing;
    } cases[] = {
        {"the data lookup", [](auto& s) { s.data.lookup = sim::Lookup::ErrorRsp; },
         "    Get wireless device handle fail 3"},
        {"the read of the checksum from handle 0, the control lookup having failed",
         [](auto& s) { s.control.lookup = sim::Lookup::ErrorRsp; }, "    Verify error"},
    };
    for (const auto& c : cases) {
        sim::Scenario scenario;
        c.knob(scenario);
        sim::MemoryLink adapter(scenario);
        TestRun run;
        // Long enough that waiting it out cannot pass for ending at once.
        run.options.bounds.lookup.time = 5s;
        run.Over(adapter);
        EXPECT_EQ(run.outcome, RunOutcome::Failed) << c.what;
        ASSERT_GE(run.view.log.size(), 4u) << c.what;
        // The closing line is the fourth from the end: the failure message and two blank lines
        // follow it.
        EXPECT_EQ(run.view.log[run.view.log.size() - 4], c.closing) << c.what;
        // The limit is half of the 5 s lookup bound, yet leaves room for the second case, which
        // sends the whole image before it fails.
        EXPECT_LT(run.seconds, 2.5) << c.what;
    }
}

TEST(UpdateRun, ACommandThatDidNotGoOutIsNotWaitedFor) {
    // Each command is one write, so the number picks the step: 1 is the init, 6 the link request
    // after init, intervals, scan and cancel, 8 the data lookup, and 100 block 91.
    const struct {
        int failFrom;
        Lines closing;
    } cases[] = {
        {1, {"<Wireless update adapter> init", "<Wireless update adapter> init fail", kFailed}},
        {6, {"Device establishing......", "    Device establish request fail", kFailed}},
        {8, {"Get wireless device handle......", "    Get wireless device handle fail 2", kFailed}},
        {100, {"Writing data to len adapter......", "    Write date fail", kFailed}},
    };
    for (const auto& c : cases) {
        sim::MemoryLink adapter;
        WritesFailFrom port(adapter, c.failFrom);
        TestRun run;
        run.Over(port);
        EXPECT_EQ(run.outcome, RunOutcome::Failed) << c.failFrom;
        // The two extra lines are the blank ones at the end of every failed run; the tail below
        // leaves them out.
        ASSERT_GE(run.view.log.size(), c.closing.size() + 2) << c.failFrom;
        const Lines tail(run.view.log.end() - static_cast<long>(c.closing.size()) - 2,
                         run.view.log.end() - 2);
        EXPECT_EQ(tail, c.closing) << c.failFrom;
        // Well inside the 300 ms wait for a command status.
        EXPECT_LT(run.seconds, 0.2) << c.failFrom;
    }
}

TEST(UpdateRun, AStoppedRunEndsPromptlyAndTouchesTheViewNoMore) {
    sim::MemoryLink adapter;
    TestRun run;
    // An empty function makes the worker wait for real, replacing the recorder that TestRun
    // installed.
    run.options.pause = {};  // real pauses: the stop must cut one short
    std::stop_source stop;
    // Declared after the adapter, the run and the stop source, so it is joined before they are
    // destroyed. The run listens to `stop` and not to the thread's own token.
    std::jthread worker([&] { run.Over(adapter, stop.get_token()); });
    std::this_thread::sleep_for(1500ms);
    std::size_t logged = 0;
    {
        // The worker is still logging at this point, so the size is read under the view's lock.
        // After the join below no lock is needed.
        std::lock_guard lock(run.view.mutex);
        logged = run.view.log.size();
    }
    const auto stopped = Clock::now();
    stop.request_stop();
    worker.join();
    // Shorter than most of the pauses, so a worker that finished its pause before looking at the
    // stop would usually be late.
    EXPECT_LT(Clock::now() - stopped, 200ms);
    EXPECT_EQ(run.outcome, RunOutcome::Stopped);
    // A stopped run still closes the port, although it leaves the view alone.
    EXPECT_EQ(run.portClosed, 1);
    // One line may still slip in between reading the size and the request to stop.
    EXPECT_LE(run.view.log.size(), logged + 1);
    EXPECT_TRUE(run.view.messages.empty());
    EXPECT_TRUE(run.view.buttonStates.empty());
}

TEST(UpdateRun, OnceTheFinishIsAcceptedTheRunHasSucceededWhateverEndsThePauseAfterIt) {
    sim::MemoryLink adapter;
    TestRun run;
    std::stop_source stop;
    std::vector<double> pausedBeforeFinish;
    // Called by the worker on this same thread, within Over. The copy of the pauses fixes the
    // moment of the call, to be compared with the full list afterwards.
    run.options.finishAccepted = [&] {
        pausedBeforeFinish = run.pauses;
        EXPECT_TRUE(adapter.GetRecords().finished);
    };
    // The stop comes in the pause after the finish command, as a closed dialog's or Ctrl-C's.
    run.options.pause = [&](double s) {
        // This function replaces the recorder of TestRun, so it has to record the pause itself.
        run.pauses.push_back(s);
        // Comparing doubles exactly is right here, since the worker passes this very constant.
        if (s == kPauseAfterFinish) stop.request_stop();
        // False reports that the pause was cut short, as a real one does on a stop. Before the
        // finish command that would end the run as stopped; here it must not undo the success.
        return !stop.stop_requested();
    };
    run.Over(adapter, stop.get_token());
    EXPECT_EQ(run.outcome, RunOutcome::Succeeded);
    // Told before that pause, and only once the finish command was taken.
    ASSERT_FALSE(run.pauses.empty());
    // Exactly one pause comes after the call, the one that follows the finish command.
    EXPECT_EQ(pausedBeforeFinish.size() + 1, run.pauses.size());
    EXPECT_EQ(run.pauses.back(), kPauseAfterFinish);
    // A stopped run touches the view no more: the dialog being closed is gone.
    EXPECT_TRUE(run.view.messages.empty());
    EXPECT_EQ(run.portClosed, 1);
}

// One way to lose the link. The cause is compared whole here, not just by its beginning.
struct LinkLossCase {
    const char* what;
    std::function<void(sim::Scenario&)> knob;
    Lines closing;
    std::string cause;
};

// Whatever the stage, a lost link ends it on its own failure path, says why, and nothing more
// goes to the accessory: at most the one command already on its way when the loss was read.
TEST(UpdateRun, ALostLinkEndsTheStageItHappensInAndSaysWhy) {
    const LinkLossCase cases[] = {
        {"out of range as the lookups begin",
         [](auto& s) {
             // The link drops as soon as it is made. Both lookups log their failure, yet the cause
             // names the first one, where the loss was noticed.
             s.timedDrops = {{0ms, 0x08}};
         },
         {"Get wireless device handle......", "    Get wireless device handle fail 1",
          "    Get wireless device handle fail 2", kFailed, " ", " "},
         "control characteristic lookup: the accessory went out of range or was switched off"},
        {"out of range mid-transfer",
         [](auto& s) {
             // The drop comes with block 301, so the next one, 302, is the block whose stage ends
             // and which the cause names.
             s.blockDrops = {{301, 0x08}};
         },
         {"Writing data to len adapter......", "    Write date fail", kFailed, " ", " "},
         "block 302 of 7428: the accessory went out of range or was switched off"},
        {"the accessory ends the link",
         [](auto& s) {
             // The number is the HCI reason for the disconnect, and it selects the words: 0x13 is
             // the remote side ending the link, 0x16 two rows down the local one, 0x08 above a
             // timeout.
             s.blockDrops = {{5, 0x13}};
         },
         {"    Write date fail", kFailed, " ", " "},
         "block 6 of 7428: the accessory ended the link"},
        {"the adapter ends the link",
         [](auto& s) {
             s.blockDrops = {{5, 0x16}};
         },
         {"    Write date fail", kFailed, " ", " "},
         "block 6 of 7428: the adapter ended the link"},
        {"a reason without words",
         [](auto& s) {
             // A reason with no words of its own is shown as a number.
             s.blockDrops = {{5, 0x3E}};
         },
         {"    Write date fail", kFailed, " ", " "},
         "block 6 of 7428: the link to the accessory dropped (reason 0x3E)"},
        // The 1st GATT_WriteNoRsp is the begin command, so the 100th is block 99.
        {"the event lost: a block answered not connected",
         [](auto& s) {
             s.statusOverrides = {{0xFDB6, 100, 0x14}};
         },
         {"    Write date fail", kFailed, " ", " "},
         "block 99 of 7428: the link to the accessory is gone"},
        {"the event lost: the checksum request answered not connected",
         [](auto& s) {
             // Write 7,430 is the checksum request, after the begin command and 7,428 blocks.
             // Unlike the busy statuses 0x04 and 0x13, "not connected" is not answered with a
             // resend.
             s.statusOverrides = {{0xFDB6, 7'430, 0x14}};
         },
         {"    Write date success", "Verify......", "    Verify error", kFailed, " ", " "},
         "checksum request: the link to the accessory is gone"},
        {"the event lost: the data lookup answered not connected",
         [](auto& s) {
             s.statusOverrides = {{0xFDB4, 2, 0x14}};
         },
         {"Get wireless device handle......", "    Get wireless device handle fail 2", kFailed, " ",
          " "},
         "data characteristic lookup: the link to the accessory is gone"},
    };
    for (const auto& c : cases) {
        sim::Scenario scenario;
        scenario.scanTime = 100ms;
        c.knob(scenario);
        sim::MemoryLink adapter(scenario);
        TestRun run;
        run.Over(adapter);
        EXPECT_EQ(run.outcome, RunOutcome::Failed) << c.what;
        ASSERT_GE(run.view.log.size(), c.closing.size()) << c.what;
        const Lines tail(run.view.log.end() - static_cast<long>(c.closing.size()),
                         run.view.log.end());
        EXPECT_EQ(tail, c.closing) << c.what;
        // Exactly one cause, even where several steps fail one after the other, so the loss is not
        // reported again by those that follow from it.
        EXPECT_EQ(run.view.causes, Lines{c.cause}) << c.what;
        EXPECT_EQ(run.portClosed, 1) << c.what;
        const auto records = adapter.GetRecords();
        EXPECT_FALSE(records.finished) << c.what;
        // The rows that lose the event only override a status, so the simulator records no drop
        // and the count after it would say nothing.
        if (!records.drops.empty()) {
            EXPECT_LE(records.commandsAfterDrop, 1) << c.what;
        } else {
            // Without the event, the command answered "not connected" is the last one sent.
            const auto& last = records.commands.back();
            EXPECT_TRUE(last.Opcode() == 0xFDB6 || last.Opcode() == 0xFDB4) << c.what;
        }
    }
}

// A pause does not hide a lost link: one that drops during the second-long pause after the link
// is made ends the run well within half a second, at real speed.
TEST(UpdateRun, ALinkLostDuringAPauseEndsTheRunAtOnce) {
    sim::Scenario scenario;
    scenario.scanTime = 100ms;
    // The drop comes 200 ms after the link is made, inside the one-second pause that precedes the
    // lookups.
    scenario.timedDrops = {{200ms, 0x08}};
    sim::MemoryLink adapter(scenario);
    // Taken right after the simulator is made, because the time of a drop is measured from the
    // simulator's start.
    const auto simStarted = Clock::now();
    TestRun run;
    // Real pauses are needed, since skipped ones would be over before the link drops.
    run.options.pause = {};
    run.Over(adapter);
    const auto ended = Clock::now();
    EXPECT_EQ(run.outcome, RunOutcome::Failed);
    const auto records = adapter.GetRecords();
    ASSERT_EQ(records.drops.size(), 1u);
    // Subtracting the start and the time of the drop leaves how long the run went on after it.
    // Waiting out the pause would take about 800 ms and miss the limit.
    EXPECT_LT(ended - simStarted - records.drops[0].at, 500ms);
    // No command is on its way during a pause, so none at all may follow the drop, where a loss in
    // mid-transfer allows one.
    EXPECT_EQ(records.commandsAfterDrop, 0);
    // The pause has no name of its own in the log, so the loss is reported by the step that comes
    // after it.
    EXPECT_EQ(run.view.causes,
              Lines{"control characteristic lookup: the accessory went out of range or was "
                    "switched off"});
}

}  // namespace
}  // namespace orla
