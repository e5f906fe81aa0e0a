// The simulator on a real pseudo-terminal, reached through the application's serial port.
#include <gtest/gtest.h>

#include "link/serial_link.h"
#include "sim/pty_server.h"
#include "sim_host.h"

namespace orla::sim::test {
namespace {

using std::chrono::milliseconds;

// Runs the simulator behind a real pseudo-terminal and talks to it through SerialLink. PtyServer
// has to be started before its slave path is handed to the port and opened. Commands then go out
// with deadlines, and reads are sized to the events expected, so that what follows stays queued
// for the next read. The tests cover reopening the port, a vanished adapter and an event sent
// without a command.
TEST(SimPty, AnswersGapDeviceInitThroughSerialLink) {
    PtyServer server;
    ASSERT_TRUE(server.Start()) << server.LastError();
    SerialLink port;
    port.SetDevicePath(server.SlavePath());
    ASSERT_TRUE(port.OpenPort(UpdateRunProfile)) << port.LastSystemError();

    EXPECT_EQ(port.Write(kDeviceInit, Clock::now() + milliseconds(2000)), kDeviceInit.size());
    Bytes status(9);
    status.resize(port.Read(status, Clock::now() + milliseconds(2000)));
    EXPECT_EQ(status, (Bytes{0x04, 0xFF, 0x06, 0x7F, 0x06, 0x00, 0x00, 0xFE, 0x00}));
    Bytes initDone(47);
    EXPECT_EQ(port.Read(initDone, Clock::now() + milliseconds(2000)), initDone.size());

    // The port closed and opened again, as between the probe and a run, still answers.
    port.ClosePort();
    ASSERT_TRUE(port.OpenPort(UpdateRunProfile));
    port.Write(kSetParamMin, Clock::now() + milliseconds(2000));
    // The earlier resize may have shortened the buffer, and a read fills no more than its size, so
    // it is set back to a full status.
    status.resize(9);
    status.resize(port.Read(status, Clock::now() + milliseconds(2000)));
    EXPECT_EQ(status, Status(0x30, 0xFE, 0x00));

    const Records records = server.GetRecords();
    // The records span both openings of the port: one command from before the close and one from
    // after it.
    ASSERT_EQ(records.commands.size(), 2u);
    EXPECT_EQ(records.commands[0].bytes, kDeviceInit);

    // A vanished adapter ends a read at once instead of leaving it waiting.
    server.Vanish();
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(status, Clock::now() + milliseconds(5000)), 0u);
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

TEST(SimPty, TimedLinkDropGoesOutWhileTheHostIsSilent) {
    Scenario scenario;
    scenario.timedDrops = {{milliseconds(100), 0x08}};
    PtyServer server(scenario);
    ASSERT_TRUE(server.Start()) << server.LastError();
    SerialLink port;
    port.SetDevicePath(server.SlavePath());
    ASSERT_TRUE(port.OpenPort(UpdateRunProfile)) << port.LastSystemError();
    port.Write(kDeviceInit, Clock::now() + milliseconds(2000));
    Bytes answer(9 + 47);
    EXPECT_EQ(port.Read(answer, Clock::now() + milliseconds(2000)), answer.size());
    port.Write(kEstablishLink, Clock::now() + milliseconds(2000));
    // Taken once the write has returned, when the adapter may already have made the link. That is
    // why the lower bound below is 95 ms and not 100.
    const auto linkedAt = Clock::now();
    // A 9-byte status and the 22 bytes of the link event. Reading exactly these leaves the drop to
    // be read by itself.
    answer.resize(9 + 22);
    EXPECT_EQ(port.Read(answer, Clock::now() + milliseconds(2000)), answer.size());

    Bytes event(9);
    event.resize(port.Read(event, Clock::now() + milliseconds(2000)));
    EXPECT_EQ(event, (Bytes{0x04, 0xFF, 0x06, 0x06, 0x06, 0x00, 0x00, 0x00, 0x08}));
    const auto after = Clock::now() - linkedAt;
    EXPECT_GE(after, milliseconds(95));
    // Well below the read's 2 seconds, so an event that only came out near the deadline would
    // fail.
    EXPECT_LT(after, milliseconds(600));
}

}  // namespace
}  // namespace orla::sim::test
