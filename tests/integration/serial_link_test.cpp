// The serial link on real pseudo-terminals and in real time: the two port profiles' time-outs,
// exclusive opening, the purge on open, and a port that goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "link/serial_link.h"
#include "pty_pair.h"

namespace orla {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

// Fractional seconds, so a 390 ms time-out compares as 0.390.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SerialLink, ComPortPathsHaveOneFormForEveryNumber) {
    EXPECT_EQ(ComDevicePath(7), "\\\\.\\COM7");
    EXPECT_EQ(ComDevicePath(12), "\\\\.\\COM12");
    SerialLink link;
    link.SetDevicePath(31);
    EXPECT_EQ(link.DevicePath(), "\\\\.\\COM31");
}

TEST(SerialLink, APathThatNamesNoDeviceDoesNotOpen) {
    SerialLink link;
    link.SetDevicePath("/dev/orla-no-such-port");
    EXPECT_FALSE(link.OpenPort(ProbeProfile));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.LastOpenError(), OpenError::NotFound);
}

// Yields an empty string when the file cannot be opened, so comparing with the expected bytes also
// catches a deleted file.
std::string Contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(SerialLink, WhatIsNotASerialPortIsRefusedAndNeverWritten) {
    // Swapped arguments name a capture file; a slip names a disk or the null device.
    const std::string file = ::testing::TempDir() + "orla-not-a-port.btsnoop";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the link tries to open it.
    std::ofstream(file, std::ios::binary) << "btsnoop";
    for (const std::string& path : {file, std::string("/dev/null")}) {
        SerialLink link;
        link.SetDevicePath(path);
        EXPECT_FALSE(link.OpenPort(UpdateRunProfile)) << path;
        EXPECT_FALSE(link.IsOpen()) << path;
        EXPECT_EQ(link.LastOpenError(), OpenError::NotASerialPort) << path;
        const std::uint8_t init[] = {0x01, 0x00, 0xFE, 0x26};
        EXPECT_EQ(link.Write(init), 0u) << path;
    }
    EXPECT_EQ(Contents(file), "btsnoop");
    std::filesystem::remove(file);
}

// A link on the slave side of a fresh pseudo-terminal.
class SerialLinkOnPty : public ::testing::Test {
  protected:
    // A failed ASSERT_TRUE leaves only this helper: the calling test is marked failed but runs on
    // with a closed link.
    void Open(const PortProfile& profile) {
        link.SetDevicePath(pty.SlavePath());
        ASSERT_TRUE(link.OpenPort(profile));
    }

    // Members are destroyed in reverse order, so the link goes first, while its pseudo-terminal
    // still exists.
    PtyPair pty;
    SerialLink link;
};

TEST_F(SerialLinkOnPty, ProbeReadOnASilentPortGivesUpAfter390ms) {
    Open(ProbeProfile);
    std::uint8_t header[3];
    const auto start = Clock::now();
    EXPECT_EQ(link.Read(header), 0u);
    EXPECT_NEAR(SecondsSince(start), 0.390, 0.06);
}

// The 0.2 s bound lies well under the probe profile's 390 ms for a silent port, so passing shows
// that the gap after the byte ended the read.
TEST_F(SerialLinkOnPty, ProbeReadEndsWhen30msPassBetweenBytes) {
    Open(ProbeProfile);
    pty.Send({0x04});
    std::uint8_t header[3];
    const auto start = Clock::now();
    EXPECT_EQ(link.Read(header), 1u);
    EXPECT_LT(SecondsSince(start), 0.2);
}

TEST_F(SerialLinkOnPty, UpdateRunReadReturnsALoneByteAfter15sOfSilence) {
    Open(UpdateRunProfile);
    std::uint8_t header[3];
    // The read blocks, so it needs its own thread while this one plays the adapter. It fills
    // header by reference, which may be looked at only after get() returns.
    auto reading = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        const auto count = link.Read(header);
        return std::make_pair(count, SecondsSince(start));
    });
    std::this_thread::sleep_for(500ms);  // the read waits for its first byte without limit
    const auto firstByte = Clock::now();
    pty.Send({0x04});
    const auto [count, total] = reading.get();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(header[0], 0x04);
    EXPECT_NEAR(SecondsSince(firstByte), 15.0, 0.3);
    // 0.5 s of waiting plus 15 s of silence makes about 15.5 s: the time before the first byte
    // does not count towards the 15 s.
    EXPECT_GT(total, 15.4);
}

TEST_F(SerialLinkOnPty, ADeadlineOrAStopEndsAnUpdateRunRead) {
    Open(UpdateRunProfile);
    std::uint8_t header[3];

    auto start = Clock::now();
    EXPECT_EQ(link.Read(header, Clock::now() + 100ms), 0u);
    EXPECT_NEAR(SecondsSince(start), 0.1, 0.05);

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    start = Clock::now();
    // With no deadline and no bytes coming, only the stop request can end this read. The stopper's
    // 50 ms may begin before start is taken, so only an upper bound is checked.
    EXPECT_EQ(link.Read(header, kNoDeadline, stop.get_token()), 0u);
    EXPECT_LT(SecondsSince(start), 0.2);
}

TEST_F(SerialLinkOnPty, BytesThatArrivedBeforeOpeningAreNeverRead) {
    pty.Send({0x04, 0xFF, 0x06, 0x7F, 0x06, 0x00});
    // Gives the bytes time to reach the slave's input, so that opening has something to purge.
    std::this_thread::sleep_for(20ms);
    Open(ProbeProfile);
    std::uint8_t header[3];
    EXPECT_EQ(link.Read(header), 0u);
}

TEST_F(SerialLinkOnPty, APortHeldByAnotherOpenerCannotBeOpenedOrWritten) {
    Open(UpdateRunProfile);

    SerialLink second;
    second.SetDevicePath(pty.SlavePath());
    EXPECT_FALSE(second.OpenPort(ProbeProfile));
    EXPECT_EQ(second.LastOpenError(), OpenError::Busy);
    const std::uint8_t init[] = {0x01, 0x00, 0xFE, 0x26};
    EXPECT_EQ(second.Write(init), 0u);
    EXPECT_TRUE(pty.Receive(100ms).empty());

    // Once the holder lets go, the port is free again.
    link.ClosePort();
    // This is the same object whose open failed above, so a refusal must leave it fit for another
    // try.
    EXPECT_TRUE(second.OpenPort(ProbeProfile));
}

TEST_F(SerialLinkOnPty, WritesGoOutWhole) {
    Open(UpdateRunProfile);
    std::vector<std::uint8_t> packet(42, 0x00);
    packet[0] = 0x01;
    EXPECT_EQ(link.Write(packet), packet.size());
    EXPECT_EQ(pty.Receive(100ms), packet);
}

TEST_F(SerialLinkOnPty, ClosingDiscardsWhatTheAdapterNeverTook) {
    // The adapter reads nothing, as one that holds CTS off: the bytes pile up in the port.
    Open(UpdateRunProfile);
    const std::vector<std::uint8_t> blocks(64 * 1024, 0x55);
    // Nobody drains the master, so the deadline is what ends this write, and the count it returns
    // may be short of 64 KiB.
    const std::size_t queued = link.Write(blocks, Clock::now() + 200ms);
    ASSERT_GT(queued, 8192u);
    link.ClosePort();
    // What already crossed to the adapter's side stays there; nothing still queued follows it.
    EXPECT_LT(pty.Receive(200ms).size(), queued / 2);
}

TEST_F(SerialLinkOnPty, APortThatGoesAwayEndsAReadAtOnce) {
    Open(UpdateRunProfile);
    std::jthread unplug([&] {
        pty.Send({0x04, 0xFF});
        std::this_thread::sleep_for(100ms);
        // This also closes the pair's own hold on the slave, so the link is left with a port whose
        // other side is gone. The read asked for 10 bytes and must hand over the 2 it has after
        // about 0.1 s, not after the profile's 15 s of silence.
        pty.CloseMaster();
    });
    std::uint8_t buffer[10];
    const auto start = Clock::now();
    EXPECT_EQ(link.Read(buffer), 2u);
    EXPECT_LT(SecondsSince(start), 0.5);
    // Once joined, the port is certainly gone, so the next read meets the loss itself; on a live
    // port this profile would wait for a first byte without limit.
    unplug.join();
    EXPECT_EQ(link.Read(buffer), 0u);
}

}  // namespace
}  // namespace orla
