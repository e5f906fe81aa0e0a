// Fault knobs fire on exactly the occurrence they name, and only there.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "sim_host.h"

namespace orla::sim::test {
namespace {

using std::chrono::milliseconds;

// Shows that the scenario's fault settings strike at the chosen command or event and leave the
// answers around it alone. The main test sends one command five times, expects trouble at the
// third and then compares the records with what was sent. The other tests cover how far a
// truncation reaches, unknown or stray bytes, reads that are blocked when the link stops or
// vanishes, and timing at serial speed.
const Bytes kSetParamStatus = Status(0x30, 0xFE, 0x00);
const Bytes kForeignStatus = Status(0x0A, 0xFE, 0x00);

// A silent adapter still receives all five commands, a vanished one counts the third and no more,
// and a lost command is missing from the received count but raises commandsLost.
TEST(SimKnobs, FireOnTheThirdOfFiveCommands) {
    struct Case {
        const char* what;
        std::function<void(Scenario&)> knob;
        Bytes third;
        bool restAnswered;
        // Of the five sent.
        int received = 5;
    };
    const Case cases[] = {
        {"status override",
         [](Scenario& s) {
             s.statusOverrides = {{0xFE30, 3, 0x10}};
         },
         Status(0x30, 0xFE, 0x10), true},
        {"truncated status, chosen by command",
         [](Scenario& s) {
             // The number after the occurrence is how many bytes are cut from the end, so 9 - 2 =
             // 7 bytes arrive.
             s.truncations = {{{0xFE30, 3}, 2}};
         },
         Bytes(kSetParamStatus.begin(), kSetParamStatus.end() - 2), true},
        {"truncated into the header, chosen by event",
         [](Scenario& s) {
             // Here the choice is by event: 0x067F is the code of the status itself, sent as 7F
             // 06. Cutting 7 of 9 bytes leaves only the first two.
             s.truncations = {{{0x067F, 3}, 7}};
         },
         Bytes{0x04, 0xFF}, true},
        {"garbage before any third event",
         [](Scenario& s) {
             // A code of 0 matches any event, so only the count of 3 decides.
             s.garbage = {{{0, 3}, {0xAA, 0xBB}}};
         },
         Bytes{0xAA, 0xBB} + kSetParamStatus, true},
        {"foreign status interleaved",
         [](Scenario& s) {
             s.interleaves = {{{0xFE30, 3}, StrayKind::ForeignStatus}};
         },
         kForeignStatus + kSetParamStatus, true},
        {"silence", [](Scenario& s) { s.silentFromCommand = 3; }, Bytes{}, false},
        {"vanishing port", [](Scenario& s) { s.vanishAtCommand = 3; }, Bytes{}, false, 3},
        {"lost on the way",
         [](Scenario& s) {
             s.lostCommands = {{0xFE30, 3}};
         },
         Bytes{}, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario scenario;
        c.knob(scenario);
        MemoryLink link(scenario);
        for (int n = 1; n <= 5; ++n) {
            SCOPED_TRACE(n);
            const Bytes expected = n < 3            ? kSetParamStatus
                                   : n == 3         ? c.third
                                   : c.restAnswered ? kSetParamStatus
                                                    : Bytes{};
            EXPECT_EQ(Answer(link, kSetParamMin), expected);
        }
        const Records records = link.GetRecords();
        EXPECT_EQ(records.vanished, scenario.vanishAtCommand != 0);
        EXPECT_EQ(records.Count(0xFE30), c.received);
        EXPECT_EQ(records.commandsLost, static_cast<int>(scenario.lostCommands.size()));
    }
}

// One byte is cut from the status, and the 47 bytes of GAP_DeviceInitDone due behind it are not
// sent at all. The second init is answered in full, as only occurrence 1 was named.
TEST(SimKnobs, TruncatedEventTakesTheRestOfItsAnswerWithIt) {
    Scenario scenario;
    scenario.truncations = {{{0xFE00, 1}, 1}};
    MemoryLink link(scenario);
    const Bytes status = Status(0x00, 0xFE, 0x00);
    EXPECT_EQ(Answer(link, kDeviceInit), Bytes(status.begin(), status.end() - 1));
    EXPECT_EQ(Answer(link, kDeviceInit).size(), 9u + 47u);
}

TEST(SimKnobs, UnknownCommandsAndStrayBytesAreSurvived) {
    MemoryLink link;
    // 55 and 04 belong to no command and are skipped. The 01 then opens command 0x1234 with one
    // parameter byte, so the unframed count ends at 2.
    EXPECT_EQ(Answer(link, Bytes{0x55, 0x04, 0x01, 0x34, 0x12, 0x01, 0x99}),
              Status(0x34, 0x12, 0x01));
    // A short GAP_DeviceInit is refused as an invalid parameter, without GAP_DeviceInitDone.
    EXPECT_EQ(Answer(link, Bytes{0x01, 0x00, 0xFE, 0x02, 0x08, 0x05}), Status(0x00, 0xFE, 0x02));
    EXPECT_EQ(link.GetRecords().unframedBytes, 2u);
}

TEST(SimMemoryLink, ReadEndsOnStopAndVanishing) {
    MemoryLink link;
    std::stop_source stopping;
    // Declared after the link and the stop source, so it is joined before either is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(milliseconds(30));
        stopping.request_stop();
    });
    Bytes buffer(3);
    const auto start = Clock::now();
    // Without a deadline, only the stop request can end this read. If it were not noticed, the
    // test would hang rather than fail.
    EXPECT_EQ(link.Read(buffer, kNoDeadline, stopping.get_token()), 0u);
    EXPECT_LT(Clock::now() - start, milliseconds(2000));

    std::jthread puller([&] {
        std::this_thread::sleep_for(milliseconds(30));
        link.Vanish();
    });
    EXPECT_EQ(link.Read(buffer, kNoDeadline, {}), 0u);
    EXPECT_EQ(link.Write(kDeviceInit, kNoDeadline, {}), 0u);
}

TEST(SimUart, PacesBothDirectionsAt57600Baud) {
    Scenario scenario;
    scenario.uart = true;
    MemoryLink link(scenario);
    const auto start = Clock::now();
    link.Write(kDeviceInit, kNoDeadline, {});
    Bytes answer(9 + 47);
    // Even the 42 command bytes need about 7.3 ms on the wire, so nothing can be due straight
    // after the write.
    EXPECT_EQ(Drain(link), Bytes{});
    EXPECT_EQ(link.Read(answer, start + milliseconds(2000), {}), answer.size());
    // 42 bytes in and 56 out, 10 bits each.
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(98 * 10'000'000 / 57600));
}

}  // namespace
}  // namespace orla::sim::test
