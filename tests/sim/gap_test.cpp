// The simulated adapter's GAP side: init, discovery and link, byte for byte.
#include <gtest/gtest.h>

#include <thread>

#include "sim_host.h"

namespace orla::sim::test {
namespace {

using std::chrono::milliseconds;

// Drives the simulated adapter with literal command bytes and compares what it sends back about
// initialisation, scanning and linking byte for byte. A test sets up a Scenario, gives it to a
// MemoryLink, sends kDeviceInit and then its own commands through Answer, which returns only what
// is already due. Later events, such as the end of a scan, are collected with a timed Read or
// Drain. Several checks therefore depend on the order of the scenario's times and the waits, not
// only on the bytes.
const Bytes kAdvertReport{0x04, 0xFF, 0x10, 0x0D, 0x06, 0x00, 0x00, 0x00, 0xF5, 0xE4,
                          0xD3, 0xC2, 0xB1, 0xA0, 0xC9, 0x03, 0x02, 0x01, 0x06};
// The length byte counts what follows it: 0x15 is 21, so the event has 24 bytes. 0xC9 is the
// signed signal strength, -55. The data length 8 covers an inner length of 7, the type 09 and six
// name bytes.
const Bytes kScanResponse{0x04, 0xFF, 0x15, 0x0D, 0x06, 0x00, 0x04, 0x00, 0xF5, 0xE4, 0xD3, 0xC2,
                          0xB1, 0xA0, 0xC9, 0x08, 0x07, 0x09, 0x52, 0x56, 0x2D, 0x4B, 0x54, 0x39};

// The new device goes in at index 1, behind the default one, and the expected reports keep that
// order. Its address is stored in wire order, so 01 to 06 appear unchanged in the events.
Scenario TwoDevices() {
    Scenario scenario;
    scenario.scanTime = milliseconds(60);
    Device other;
    other.name = "RV";
    other.address = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    other.addressType = 1;
    other.rssi = -80;
    scenario.devices.push_back(other);
    return scenario;
}

TEST(SimAdapterInit, AnswersEveryInitWithStatusThenInitDone) {
    MemoryLink link;
    for (int run = 0; run < 2; ++run) {
        const Bytes got = Answer(link, kDeviceInit);
        // A status is 9 bytes and GAP_DeviceInitDone is 3 + 0x2C = 47. The assertion stops the
        // test on a short answer, before the iterators below could run past its end.
        ASSERT_EQ(got.size(), 9u + 47u);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 9), Status(0x00, 0xFE, 0x00));
        const Bytes initDoneHead{0x04, 0xFF, 0x2C, 0x00, 0x06, 0x00, 0x10, 0x32,
                                 0x54, 0x76, 0x98, 0xBA, 0x1B, 0x00, 0x04};
        EXPECT_EQ(Bytes(got.begin() + 9, got.begin() + 24), initDoneHead);
    }
}

TEST(SimDiscovery, ReportsAdvertThenNameThenListWhenScanTimeRunsOut) {
    MemoryLink link(TwoDevices());
    Answer(link, kDeviceInit);
    // Taken before the request, so the scan cannot have begun earlier and the 60 ms check at the
    // end is a true lower bound.
    const auto start = Clock::now();
    // The signal strength of -80 is sent as 256 - 80 = 176, or 0xB0. The byte ahead of the address
    // is the address type, 1 for this device.
    const Bytes otherAdvert{0x04, 0xFF, 0x10, 0x0D, 0x06, 0x00, 0x00, 0x01, 0x01, 0x02,
                            0x03, 0x04, 0x05, 0x06, 0xB0, 0x03, 0x02, 0x01, 0x06};
    const Bytes otherResponse{0x04, 0xFF, 0x11, 0x0D, 0x06, 0x00, 0x04, 0x01, 0x01, 0x02,
                              0x03, 0x04, 0x05, 0x06, 0xB0, 0x04, 0x03, 0x09, 0x52, 0x56};
    EXPECT_EQ(Answer(link, kDiscoveryRequest), Status(0x04, 0xFE, 0x00) + kAdvertReport +
                                                   kScanResponse + otherAdvert + otherResponse);

    // The list has a status, a count of 2 and then 8 bytes per device, two of them ahead of the
    // address: 3 + 4 + 2 * 8 = 23 bytes.
    const Bytes done{0x04, 0xFF, 0x14, 0x01, 0x06, 0x00, 0x02, 0x00, 0x00, 0xF5, 0xE4, 0xD3,
                     0xC2, 0xB1, 0xA0, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // There is room for exactly this one event. A short read shrinks the buffer, so a missing list
    // shows up as a failed comparison.
    Bytes got(done.size());
    got.resize(link.Read(got, start + milliseconds(500), {}));
    EXPECT_EQ(got, done);
    EXPECT_GE(Clock::now() - start, milliseconds(60));
}

TEST(SimDiscovery, CancelEndsTheScanWithUserCanceledAndNoDevices) {
    MemoryLink link(TwoDevices());
    Answer(link, kDeviceInit);
    Answer(link, kDiscoveryRequest);
    // The same event code that ends a full scan, 0x0601, but with status 0x30 and a count of 0, so
    // no entries follow.
    const Bytes cancelled{0x04, 0xFF, 0x04, 0x01, 0x06, 0x30, 0x00};
    EXPECT_EQ(Answer(link, kDiscoveryCancel), Status(0x05, 0xFE, 0x00) + cancelled);
    // Nothing more when the scan time would have run out.
    EXPECT_EQ(Drain(link, Clock::now() + milliseconds(120)), Bytes{});
    // A cancel with no scan running is refused.
    EXPECT_EQ(Answer(link, kDiscoveryCancel), Status(0x05, 0xFE, 0x12));
}

TEST(SimDiscovery, ScanEndingJustBeforeTheCancelSendsItsListBeforeTheRefusal) {
    Scenario scenario;
    scenario.scanEndsBeforeCancel = true;
    MemoryLink link(scenario);
    Answer(link, kDeviceInit);
    Answer(link, kDiscoveryRequest);
    const Bytes done{0x04, 0xFF, 0x0C, 0x01, 0x06, 0x00, 0x01, 0x00,
                     0x00, 0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};
    // The list comes ahead of the command's status, so a host waiting for the status has to accept
    // the scan's end first. By then no scan is running, hence the same 0x12 as for a cancel out of
    // place.
    EXPECT_EQ(Answer(link, kDiscoveryCancel), done + Status(0x05, 0xFE, 0x12));
}

TEST(SimDiscovery, DeviceAppearingAfterTheCancelIsNeverReported) {
    Scenario scenario = TwoDevices();
    // The cancel has to go out within these 30 ms. The drain of 100 ms then covers both the delay
    // and the 60 ms scan time.
    scenario.devices[1].delay = milliseconds(30);
    MemoryLink link(scenario);
    Answer(link, kDeviceInit);
    EXPECT_EQ(Answer(link, kDiscoveryRequest),
              Status(0x04, 0xFE, 0x00) + kAdvertReport + kScanResponse);
    Answer(link, kDiscoveryCancel);
    EXPECT_EQ(Drain(link, Clock::now() + milliseconds(100)), Bytes{});
}

TEST(SimDiscovery, DevicesAreSeenOnlyWhileInRange) {
    // The default device leaves at 300 ms; the other comes at 150 ms. Each scan lasts 50 ms.
    Scenario scenario = TwoDevices();
    scenario.scanTime = milliseconds(50);
    scenario.devices[0].leave = milliseconds(300);
    scenario.devices[1].arrive = milliseconds(150);
    // Taken just before the link is built, so that the sleeps below and the devices' arrival and
    // departure run from nearly the same moment.
    const auto start = Clock::now();
    MemoryLink link(scenario);
    Answer(link, kDeviceInit);
    const Bytes otherReports{0x04, 0xFF, 0x10, 0x0D, 0x06, 0x00, 0x00, 0x01, 0x01, 0x02,
                             0x03, 0x04, 0x05, 0x06, 0xB0, 0x03, 0x02, 0x01, 0x06, 0x04,
                             0xFF, 0x11, 0x0D, 0x06, 0x00, 0x04, 0x01, 0x01, 0x02, 0x03,
                             0x04, 0x05, 0x06, 0xB0, 0x04, 0x03, 0x09, 0x52, 0x56};
    const struct {
        milliseconds at;
        Bytes reports;
    } scans[] = {
        {milliseconds(0), kAdvertReport + kScanResponse},
        {milliseconds(200), kAdvertReport + kScanResponse + otherReports},
        {milliseconds(350), otherReports},
    };
    // With its 90 ms drain, the scan at 0 is over before the arrival at 150, and the one at 200
    // before the departure at 300. Moving a time or lengthening the drain can let a range change
    // fall inside a scan.
    for (const auto& scan : scans) {
        SCOPED_TRACE(scan.at.count());
        std::this_thread::sleep_until(start + scan.at);
        EXPECT_EQ(Answer(link, kDiscoveryRequest), Status(0x04, 0xFE, 0x00) + scan.reports);
        // Only the end of the scan follows: nobody comes into range meanwhile.
        const Bytes rest = Drain(link, Clock::now() + milliseconds(90));
        ASSERT_FALSE(rest.empty());
        // The event code is sent low byte first, so 01 06 is 0x0601, the end of the scan. A late
        // device report would show 0x0D here.
        EXPECT_EQ(rest[3], 0x01);
        EXPECT_EQ(rest[4], 0x06);
    }
    // A device out of range cannot be reached: the request stays pending.
    EXPECT_EQ(Answer(link, kEstablishLink), Status(0x09, 0xFE, 0x00));
    EXPECT_FALSE(link.GetRecords().linkedAddress);
}

TEST(SimLink, LinkEstablishedCarriesEveryField) {
    struct Case {
        const char* what;
        bool role;
        Bytes event;
    };
    // Handle 0x0000, interval 6 as set, latency 0, supervision timeout 2000, accuracy 0.
    const Case cases[] = {
        {"19-byte payload", false, {0x04, 0xFF, 0x13, 0x05, 0x06, 0x00, 0x00, 0xF5,
                                    0xE4, 0xD3, 0xC2, 0xB1, 0xA0, 0x00, 0x00, 0x06,
                                    0x00, 0x00, 0x00, 0xD0, 0x07, 0x00}},
        {"role byte after the handle", true, {0x04, 0xFF, 0x14, 0x05, 0x06, 0x00, 0x00, 0xF5,
                                              0xE4, 0xD3, 0xC2, 0xB1, 0xA0, 0x00, 0x00, 0x08,
                                              0x06, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario scenario;
        // The extra role byte, 0x08, moves the interval and all that follows by one and raises the
        // length from 0x13 to 0x14.
        scenario.linkRoleByte = c.role;
        MemoryLink link(scenario);
        Answer(link, kDeviceInit);
        // Sets the interval the events report as 06 00. Without this command the link comes up
        // with 50 00, as the link loss tests expect.
        Answer(link, kSetParamMin);
        EXPECT_EQ(Answer(link, kEstablishLink), Status(0x09, 0xFE, 0x00) + c.event);
        ASSERT_TRUE(link.GetRecords().linkedAddress);
    }
}

TEST(SimLink, PeerNotInRangeLeavesTheRequestPending) {
    Scenario scenario;
    scenario.devices[0].addressType = 1;
    MemoryLink link(scenario);
    Answer(link, kDeviceInit);
    // The request names the address as public, which this device is not.
    EXPECT_EQ(Answer(link, kEstablishLink), Status(0x09, 0xFE, 0x00));
    // The first request is still waiting for its peer, so a second one is refused with 0x11
    // instead of replacing it.
    EXPECT_EQ(Answer(link, kEstablishLink), Status(0x09, 0xFE, 0x11));
    EXPECT_FALSE(link.GetRecords().linkedAddress);
}

}  // namespace
}  // namespace orla::sim::test
