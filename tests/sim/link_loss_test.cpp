// Trouble on the air: links that drop on their own, a busy adapter, and what the summary says
// about them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "sim_host.h"

namespace orla::sim::test {
namespace {

using std::chrono::milliseconds;

// Exercises links that end without the host asking, blocks refused as busy and the text that sums
// such a run up. A scenario sets the trouble, Linked brings the connection up, and commands go
// through Answer while unasked events are awaited with a deadline. Afterwards GetRecords is
// checked for drops, resends and the stored image. The busy tests share SendThroughBusy, which
// also checks that a refused block is accepted when it is sent again.
const Bytes kTerminateLink{0x01, 0x0A, 0xFE, 0x03, 0x00, 0x00, 0x13};
const Bytes kWriteAccepted = Status(0xB6, 0xFD, 0x00);
const Bytes kWriteBusy = Status(0xB6, 0xFD, 0x13);
const Bytes kWriteNotConnected = Status(0xB6, 0xFD, 0x14);
// To the default device with the default connection parameters.
const Bytes kLinkEstablished{0x04, 0xFF, 0x13, 0x05, 0x06, 0x00, 0x00, 0xF5, 0xE4, 0xD3, 0xC2,
                             0xB1, 0xA0, 0x00, 0x00, 0x50, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00};

// Always carries status 0 and handle 0x0000; only the reason differs between the ways a link can
// end.
Bytes Terminated(std::uint8_t reason) {
    return {0x04, 0xFF, 0x06, 0x06, 0x06, 0x00, 0x00, 0x00, reason};
}

// GAP_LinkTerminated alone, coming on its own by `deadline`.
Bytes AwaitTermination(MemoryLink& link, Deadline deadline) {
    // Sized for one event. If nothing comes by the deadline the result is empty, so the caller's
    // comparison fails instead of blocking.
    Bytes event(9);
    event.resize(link.Read(event, deadline, {}));
    return event;
}

TEST(SimLinkDrop, DropsOnceThenRefusesEveryGattCommandUntilANewLink) {
    struct Case {
        const char* what;
        std::function<void(Scenario&)> knob;
        std::uint8_t reason;
        // The event follows the second block's status; otherwise it comes on its own.
        bool afterSecondBlock;
    };
    const Case cases[] = {
        {"after block 2, reason by default", [](Scenario& s) { s.blockDrops = {{2}}; }, 0x08, true},
        {"after block 2, reason given",
         [](Scenario& s) {
             s.blockDrops = {{2, 0x13}};
         },
         0x13, true},
        {"50 ms after the link",
         [](Scenario& s) {
             s.timedDrops = {{milliseconds(50), 0x16}};
         },
         0x16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario scenario;
        c.knob(scenario);
        // Taken before the link exists, so the 50 ms check below cannot fail because the clock was
        // started late.
        const auto linkedAt = Clock::now();
        auto link = Linked(scenario);
        Answer(*link, kBeginTransfer);
        EXPECT_EQ(Answer(*link, WriteBlock(Block(1))), kWriteAccepted);
        // In the timed case both blocks have to be sent before the 50 ms are up, or they would be
        // refused here.
        EXPECT_EQ(Answer(*link, WriteBlock(Block(2))),
                  kWriteAccepted + (c.afterSecondBlock ? Terminated(c.reason) : Bytes{}));
        if (!c.afterSecondBlock) {
            EXPECT_EQ(AwaitTermination(*link, Clock::now() + milliseconds(1000)),
                      Terminated(c.reason));
            EXPECT_GE(Clock::now() - linkedAt, milliseconds(50));
        }

        // Blocks sent again, a read, a lookup and the host's own terminate all find no link.
        EXPECT_EQ(Answer(*link, WriteBlock(Block(3))), kWriteNotConnected);
        EXPECT_EQ(Answer(*link, WriteBlock(Block(3))), kWriteNotConnected);
        EXPECT_EQ(Answer(*link, kReadControl), Status(0x8A, 0xFD, 0x14));
        EXPECT_EQ(Answer(*link, kFindControl), Status(0xB4, 0xFD, 0x14));
        EXPECT_EQ(Answer(*link, kTerminateLink), Status(0x0A, 0xFE, 0x14));
        Records records = link->GetRecords();
        ASSERT_EQ(records.drops.size(), 1u);
        // Init, link, BEGIN_TRANSFER and two blocks came before it.
        EXPECT_EQ(records.drops[0].afterCommand, 5u);
        EXPECT_EQ(records.drops[0].reason, c.reason);
        // The two writes, the read, the lookup and the terminate make five. The terminate is a GAP
        // command, so the GATT count is 4.
        EXPECT_EQ(records.commandsAfterDrop, 5);
        EXPECT_EQ(records.gattAfterDrop, 4);
        // Refused blocks are not stored, so block 3 is missing from the image, yet both attempts
        // count as sends of it below.
        EXPECT_EQ(records.image, Block(1) + Block(2));
        EXPECT_EQ(records.mostBlockSends, 2);
        EXPECT_EQ(records.mostSentBlock, 3);

        // A new link takes GATT commands again, and the same point passes without a drop.
        EXPECT_EQ(Answer(*link, kEstablishLink), Status(0x09, 0xFE, 0x00) + kLinkEstablished);
        // Begins a new image: the final check expects blocks 1, 2 and 3 once each, not added to
        // the two from before the drop.
        Answer(*link, kBeginTransfer);
        for (const int block : {1, 2, 3})
            EXPECT_EQ(Answer(*link, WriteBlock(Block(static_cast<std::uint8_t>(block)))),
                      kWriteAccepted);
        // Waits longer than the 50 ms of the timed case, which shows that a drop is used up once
        // it has happened.
        EXPECT_EQ(Drain(*link, Clock::now() + milliseconds(100)), Bytes{});
        records = link->GetRecords();
        EXPECT_EQ(records.drops.size(), 1u);
        EXPECT_EQ(records.gattAfterDrop, 4);
        EXPECT_EQ(records.image, Block(1) + Block(2) + Block(3));
    }
}

TEST(SimLinkDrop, TimedDropCountsFromTheLinkThatLastsThatLong) {
    Scenario scenario;
    scenario.timedDrops = {{milliseconds(80)}};
    auto link = Linked(scenario);
    // The host ends the first link itself; the second one, made 40 ms later, is the one dropped.
    EXPECT_EQ(Answer(*link, kTerminateLink), Status(0x0A, 0xFE, 0x00) + Terminated(0x16));
    std::this_thread::sleep_for(milliseconds(40));
    const auto relinkedAt = Clock::now();
    Answer(*link, kEstablishLink);
    // If the time still ran from the first link, the drop would come about 40 ms after the new one
    // and land in this 60 ms wait.
    EXPECT_EQ(Drain(*link, relinkedAt + milliseconds(60)), Bytes{});
    EXPECT_EQ(AwaitTermination(*link, relinkedAt + milliseconds(1000)), Terminated(0x08));
    EXPECT_GE(Clock::now() - relinkedAt, milliseconds(80));
    EXPECT_EQ(link->GetRecords().drops.size(), 1u);
}

TEST(SimLinkDrop, DeviceLeavingRangeDropsItsLinkForGood) {
    Scenario scenario;
    scenario.devices[0].leave = milliseconds(80);
    // Started before the link is made, because the device leaves 80 ms into the scenario, not 80
    // ms after linking.
    const auto start = Clock::now();
    auto link = Linked(scenario);
    EXPECT_EQ(Drain(*link, start + milliseconds(40)), Bytes{});
    EXPECT_EQ(AwaitTermination(*link, start + milliseconds(1000)), Terminated(0x08));
    EXPECT_GE(Clock::now() - start, milliseconds(80));
    EXPECT_EQ(Answer(*link, kBeginTransfer), kWriteNotConnected);
    // Out of range, a new link request stays pending.
    EXPECT_EQ(Answer(*link, kEstablishLink), Status(0x09, 0xFE, 0x00));
    EXPECT_EQ(Answer(*link, kBeginTransfer), kWriteNotConnected);
    EXPECT_EQ(link->GetRecords().drops.size(), 1u);
}

// Block numbers are cast to one byte and become the block's first byte. Up to 255 that keeps the
// blocks distinct; beyond it their contents would repeat.
constexpr int kBusyBlocks = 200;

// Sends the blocks of a transfer, each one again while it is refused as busy; returns the
// numbers of the blocks refused.
std::vector<int> SendThroughBusy(MemoryLink& link) {
    std::vector<int> refused;
    Answer(link, kBeginTransfer);
    for (int number = 1; number <= kBusyBlocks; ++number) {
        const Bytes block = WriteBlock(Block(static_cast<std::uint8_t>(number)));
        const Bytes first = Answer(link, block);
        if (first == kWriteBusy) {
            refused.push_back(number);
            // Accepting the second attempt is part of the rule: a block is refused as busy at most
            // once, even at a rate of 1.
            EXPECT_EQ(Answer(link, block), kWriteAccepted) << "block " << number;
        } else {
            EXPECT_EQ(first, kWriteAccepted) << "block " << number;
        }
    }
    return refused;
}

TEST(SimBusy, RefusesTheDrawnShareOnceAndAcceptsItWhenSentAgain) {
    struct Case {
        const char* what;
        double rate;
        std::size_t least;
        std::size_t most;
    };
    // A quarter of 200 blocks is 50 on average. The bounds of 30 and 70 leave room for the draw,
    // while the rates 0 and 1 allow no spread at all.
    const Case cases[] = {
        {"never", 0, 0, 0},
        {"every block", 1, kBusyBlocks, kBusyBlocks},
        {"a quarter", 0.25, 30, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario scenario;
        scenario.busyRate = c.rate;
        auto link = Linked(scenario);
        const std::vector<int> refused = SendThroughBusy(*link);
        EXPECT_GE(refused.size(), c.least);
        EXPECT_LE(refused.size(), c.most);
        const Records records = link->GetRecords();
        Bytes image;
        for (int number = 1; number <= kBusyBlocks; ++number)
            image = image + Block(static_cast<std::uint8_t>(number));
        EXPECT_EQ(records.image, image);
        EXPECT_EQ(records.busyRefusals, static_cast<int>(refused.size()));
        EXPECT_EQ(records.blocksResent, static_cast<int>(refused.size()));
        // Refused blocks went out exactly twice, so the maximum is 2 as soon as one was refused
        // and 1 otherwise.
        EXPECT_EQ(records.mostBlockSends, refused.empty() ? 1 : 2);
    }
}

TEST(SimBusy, TheSeedChoosesTheBlocks) {
    const auto refusedWith = [](std::uint32_t seed) {
        Scenario scenario;
        scenario.busyRate = 0.1;
        scenario.seed = seed;
        // The temporary link lives until the end of the whole expression, so the reference passed
        // on stays valid during the call.
        return SendThroughBusy(*Linked(scenario));
    };
    // At a rate of 0.1 about 20 of the 200 blocks are refused. The list must not be empty, or
    // comparing equal seeds would prove nothing.
    const std::vector<int> first = refusedWith(7);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(refusedWith(7), first);
    EXPECT_NE(refusedWith(8), first);
}

TEST(SimSummary, TellsBlockSendsAndWhatCameAfterTheDrop) {
    Scenario scenario;
    // The second and third data writes: block 2 goes three times.
    scenario.refusedBlocks = {{2, 0x13}, {3, 0x13}};
    // Counts accepted blocks, not data writes. Block 2 is refused twice, so the third accepted
    // block is the fifth data write. With init, link and begin before it, that is command 8.
    scenario.blockDrops = {{3}};
    auto link = Linked(scenario);
    Answer(*link, kBeginTransfer);
    for (const int block : {1, 2, 2, 2, 3, 4, 4})
        Answer(*link, WriteBlock(Block(static_cast<std::uint8_t>(block))));

    const std::string summary = Summary(link->GetRecords());
    // Blocks 2 and 4 were sent more than once. The two scripted 0x13 refusals do not count as busy
    // refusals, which stay at 0.
    EXPECT_NE(summary.find("most sends of one block: 3 (block 2)\n"
                           "blocks sent more than once: 2\n"
                           "busy refusals: 0\n"),
              std::string::npos)
        << summary;
    // The time of the drop varies from run to run, so the line is checked in two pieces, before
    // and after it.
    EXPECT_NE(summary.find("blocks sent before the previous block's status: 0\n"
                           "link drops: 1\n"
                           "  after command 8, "),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(" s after start, reason 0x08\n"
                           "commands after drop: 2\n"
                           "GATT commands after drop: 2\n"),
              std::string::npos)
        << summary;
}

}  // namespace
}  // namespace orla::sim::test
