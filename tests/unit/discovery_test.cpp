// Discovery over a scripted adapter: which scan responses are kept, how names are taken and
// shown, when the scan is cancelled, and how the scan's end is read.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hci/commands.h"
#include "recording_view.h"
#include "scripted_stream.h"
#include "update/device_address.h"
#include "update/device_name.h"
#include "update/stages.h"

namespace orla {
namespace {

using test::CommandStatus;
using test::Concat;
using test::Event;
using Bytes = std::vector<std::uint8_t>;

// Status 0 for opcode 0xFE04, the scan request. Each script that gets as far as scanning starts
// with it.
Bytes RequestAccepted() {
    return CommandStatus(0, 0xFE04);
}
// Answers opcode 0xFE05, the cancel. A status other than 0 refuses it, which the run logs as a
// failed cancel without failing the discovery.
Bytes CancelAnswer(std::uint8_t status = 0) {
    return CommandStatus(status, 0xFE05);
}
// Ends the scan. The tests below expect success for 0x00, a scan that ran out, and for 0x30, a
// cancelled one, while 0x11 makes the discovery fail.
Bytes DiscoveryDone(std::uint8_t status) {
    return Event(0x0601, {status, 0x00});
}

// GAP_DeviceInformation with the given event type, address (last byte varies), data and signal.
Bytes Information(std::uint8_t eventType, std::uint8_t addressTag, const Bytes& data,
                  std::int8_t rssi = -59) {
    // In order: status, event type, address type, six address bytes with the least significant
    // first, signal and data length. The tag is the first address byte here and so the last one in
    // text: 0x11 reads 66:55:44:33:22:11. The signal travels as a two's complement byte, so -59 is
    // sent as 0xC5.
    Bytes rest{0x00,
               eventType,
               0x00,
               addressTag,
               0x22,
               0x33,
               0x44,
               0x55,
               0x66,
               static_cast<std::uint8_t>(rssi),
               static_cast<std::uint8_t>(data.size())};
    rest.insert(rest.end(), data.begin(), data.end());
    // The length byte also counts the two bytes of the event code after it, hence the + 2. For the
    // name RV-KT9 the data is 8 bytes, rest is 11 + 8 = 19 and the length 21. As it is a single
    // byte, data may be at most 242 bytes long.
    Bytes bytes{0x04, 0xFF, static_cast<std::uint8_t>(rest.size() + 2), 0x0D, 0x06};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}
// A scan response whose first structure is a complete local name.
Bytes ScanResponse(const std::string& name, std::uint8_t addressTag = 0x11,
                   std::int8_t rssi = -59) {
    // A structure's length counts its type byte as well as the name, so RV-KT9 gets 7, not 6.
    Bytes data{static_cast<std::uint8_t>(name.size() + 1), 0x09};
    data.insert(data.end(), name.begin(), name.end());
    return Information(0x04, addressTag, data, rssi);
}

// The log is compared exactly, so the spacing here has to match the run's line character for
// character.
const std::string kFound = "    Found 1 wireless device   :    ";

// Counts the cancel commands among all bytes written, wherever they stand between other commands.
// The search resumes one byte after each hit; the four-byte pattern cannot overlap itself, so no
// command is counted twice.
int CancelsSent(const test::ScriptedStream& stream) {
    const Bytes cancel{0x01, 0x05, 0xFE, 0x00};
    int cancels = 0;
    for (auto it = stream.written.begin();
         (it = std::search(it, stream.written.end(), cancel.begin(), cancel.end())) !=
         stream.written.end();
         ++it) {
        ++cancels;
    }
    return cancels;
}

// The log and deviceCount measure different things: each scan response is logged, but only a
// device with the target's name is counted. With Lamp and RV-KT9 there are two log lines and a
// count of 1. cancelsSent includes cancels that were refused.
struct DiscoveryCase {
    const char* what;
    Bytes script;
    bool result;
    std::vector<std::string> log;
    int deviceCount;
    int cancelsSent;
};

TEST(Discovery, ScanResponsesAndTheScansEnd) {
    // The cancel is sent and answered before the device's own log line is written. That is why a
    // failed cancel appears above the name it belongs to in the expected logs.
    const DiscoveryCase cases[] = {
        {"the target alone: one cancel, then the cancelled scan ends",
         Concat({RequestAccepted(), Information(0x00, 0x11, {0x02, 0x01, 0x06}),
                 ScanResponse("RV-KT9"), CancelAnswer(), DiscoveryDone(0x30)}),
         true,
         {"Device discovering......", kFound + "RV-KT9", "    Device discovery success"},
         1,
         1},
        {"another device, then the target",
         Concat({RequestAccepted(), ScanResponse("Lamp", 0x01), ScanResponse("RV-KT9", 0x02),
                 CancelAnswer(), DiscoveryDone(0x30)}),
         true,
         {"Device discovering......", kFound + "Lamp", kFound + "RV-KT9",
          "    Device discovery success"},
         1,
         1},
        {"near misses do not match and the scan runs out",
         Concat({RequestAccepted(), ScanResponse("rv-KT9"), ScanResponse("RV-KT90"),
                 ScanResponse("RV-KT"), DiscoveryDone(0x00)}),
         true,
         {"Device discovering......", kFound + "rv-KT9", kFound + "RV-KT90", kFound + "RV-KT",
          "    Device discovery success"},
         0,
         0},
        {"two targets: two cancels, the second refused",
         Concat({RequestAccepted(), ScanResponse("RV-KT9", 0x01), CancelAnswer(),
                 ScanResponse("RV-KT9", 0x02), CancelAnswer(0x12), DiscoveryDone(0x30)}),
         true,
         {"Device discovering......", kFound + "RV-KT9", "    Discovery cancel fail",
          kFound + "RV-KT9", "    Device discovery success"},
         2,
         2},
        {"a scan that ends with another status fails",
         Concat({RequestAccepted(), DiscoveryDone(0x11)}),
         false,
         {"Device discovering......", "    Wait device discovery request done fail"},
         0,
         0},
        {"a refused scan request",
         CommandStatus(0x11, 0xFE04),
         false,
         {"Device discovering......", "    Device discovery request fail"},
         0,
         0},
        {"advertising reports are dropped",
         Concat({RequestAccepted(),
                 Information(0x00, 0x11, {0x07, 0x09, 'R', 'V', '-', 'K', 'T', '9'}),
                 DiscoveryDone(0x00)}),
         true,
         {"Device discovering......", "    Device discovery success"},
         0,
         0},
        {"the scan ran out just before the cancel: its end, dropped while cancelling, counts",
         Concat(
             {RequestAccepted(), ScanResponse("RV-KT9"), DiscoveryDone(0x00), CancelAnswer(0x12)}),
         true,
         {"Device discovering......", "    Discovery cancel fail", kFound + "RV-KT9",
          "    Device discovery success"},
         1,
         1},
    };
    for (const auto& c : cases) {
        test::ScriptedStream stream;
        // The whole script is queued before the run starts, so the replies must stand in the order
        // in which the run will wait for them.
        stream.Feed(c.script);
        test::RecordingView view;
        UpdateState state;
        RunOptions options;
        // Replaces the run's waiting with an immediate return, so the tests take no real time.
        options.pause = [](double) { return true; };
        UpdateStages stages(stream, view, state, options, {});
        EXPECT_EQ(stages.DiscoverDevice(), c.result) << c.what;
        EXPECT_EQ(view.log, c.log) << c.what;
        EXPECT_EQ(state.deviceCount, c.deviceCount) << c.what;
        EXPECT_EQ(CancelsSent(stream), c.cancelsSent) << c.what;
        // Nothing may be left over: an unread byte would mean that the discovery stopped before
        // the scan's end was taken from the stream.
        EXPECT_EQ(stream.Unread(), 0u) << c.what;
    }
}

// Scan responses from RV-KT9s at ..:11, ..:22 and ..:33, in that order, heard at -61, -60 and
// -61 dBm, then one from a lamp.
struct ChoiceCase {
    const char* what;
    // Sets up the run's choice for this row. It also gets the claims list, so that a claim
    // function it installs can record whom it was asked about.
    std::function<void(DeviceChoice&, std::vector<std::string>& claims)> choose;
    // The last address bytes of the RV-KT9s counted, each with its cancel, in order.
    std::vector<std::uint8_t> counted;
    // One line for each RV-KT9 that was not taken, with the reason, in the order heard.
    std::vector<std::string> passedOver;
    // Addresses for which the claim was called, whether it was granted or refused.
    std::vector<std::string> claims;
};

// The rows also fix the order of the checks. The address asked for and the minimum signal come
// before the claim, so an accessory ruled out by either is never claimed. Once a claim is granted
// it is not asked again, and a later RV-KT9 is still counted and gets its own cancel.
TEST(Discovery, TheChoicePassesOverWhatTheRunMayNotTake) {
    // Builds the same address that Information sends for this tag, least significant byte first.
    const auto address = [](std::uint8_t tag) {
        return hci::DeviceAddress{tag, 0x22, 0x33, 0x44, 0x55, 0x66};
    };
    // The inner function is stored in the choice and called during the scan, after this helper has
    // returned. It therefore copies refused, and refers to a claims list that must live until the
    // scan is over. It sets a reason even when it grants the claim, so the rows also show that
    // such a reason is not reported.
    const auto claimAllBut = [](std::uint8_t refused) {
        return [refused](DeviceChoice& c, std::vector<std::string>& claims) {
            c.claim = [refused, &claims](const hci::DeviceAddress& a, std::string& why) {
                claims.push_back(AddressText(a));
                why = "held elsewhere";
                return a[0] != refused;
            };
        };
    };
    const std::string passed = "passed over RV-KT9 66:55:44:33:22:";
    // The limit itself is strong enough: with a minimum of -60, the accessory at -60 dBm is taken
    // and those at -61 are passed over.
    const ChoiceCase cases[] = {
        {"no choice: every RV-KT9 is counted, as in the dialog",
         [](auto&, auto&) {},
         {0x11, 0x22, 0x33},
         {},
         {}},
        {"only one address",
         [&](DeviceChoice& c, auto&) { c.only = address(0x22); },
         {0x22},
         {passed + "11: only 66:55:44:33:22:22 is to be updated",
          passed + "33: only 66:55:44:33:22:22 is to be updated"},
         {}},
        {"the claim is asked until one is taken, then no more",
         claimAllBut(0x11),
         {0x22, 0x33},
         {passed + "11: held elsewhere"},
         {"66:55:44:33:22:11", "66:55:44:33:22:22"}},
        {"the address asked for is still claimed",
         [&](DeviceChoice& c, std::vector<std::string>& claims) {
             claimAllBut(0x33)(c, claims);
             c.only = address(0x33);
         },
         {},
         {passed + "11: only 66:55:44:33:22:33 is to be updated",
          passed + "22: only 66:55:44:33:22:33 is to be updated", passed + "33: held elsewhere"},
         {"66:55:44:33:22:33"}},
        {"a minimum signal: weaker is passed over, as strong is taken",
         [](DeviceChoice& c, auto&) { c.minRssi = -60; },
         {0x22},
         {passed + "11: heard at -61 dBm, below --min-rssi -60",
          passed + "33: heard at -61 dBm, below --min-rssi -60"},
         {}},
        {"an accessory heard too weak is never claimed",
         [&](DeviceChoice& c, std::vector<std::string>& claims) {
             claimAllBut(0x22)(c, claims);
             c.minRssi = -60;
         },
         {},
         {passed + "11: heard at -61 dBm, below --min-rssi -60", passed + "22: held elsewhere",
          passed + "33: heard at -61 dBm, below --min-rssi -60"},
         {"66:55:44:33:22:22"}},
    };
    for (const ChoiceCase& c : cases) {
        test::ScriptedStream stream;
        stream.Feed(RequestAccepted());
        for (const std::uint8_t tag : std::initializer_list<std::uint8_t>{0x11, 0x22, 0x33}) {
            stream.Feed(ScanResponse("RV-KT9", tag, tag == 0x22 ? -60 : -61));
            // An accessory that is passed over causes no cancel, so the script holds an answer
            // only for the counted ones. For the row that counts 0x22 alone, the single answer
            // stands between the second and third scan responses.
            if (std::ranges::count(c.counted, tag) > 0) stream.Feed(CancelAnswer());
        }
        // The lamp is logged but appears in neither list, since being passed over applies only to
        // devices with the target's name.
        stream.Feed(Concat({ScanResponse("Lamp", 0x44), DiscoveryDone(0x30)}));
        test::RecordingView view;
        UpdateState state;
        RunOptions options;
        options.pause = [](double) { return true; };
        std::vector<std::string> claims;
        // The choice has to be complete before the stages are built with these options.
        c.choose(options.choice, claims);
        UpdateStages stages(stream, view, state, options, {});
        // Discovery succeeds even when no accessory was taken; the caller has to look at the
        // count.
        EXPECT_TRUE(stages.DiscoverDevice()) << c.what;
        // The log is the same whatever is passed over.
        EXPECT_EQ(view.log,
                  (std::vector<std::string>{"Device discovering......", kFound + "RV-KT9",
                                            kFound + "RV-KT9", kFound + "RV-KT9", kFound + "Lamp",
                                            "    Device discovery success"}))
            << c.what;
        // Stops here on a wrong count, because the loop below reads the table by the expected
        // number of entries.
        ASSERT_EQ(state.deviceCount, c.counted.size()) << c.what;
        for (std::size_t i = 0; i < c.counted.size(); ++i) {
            EXPECT_EQ(state.deviceTable.deviceAddress[i], address(c.counted[i])) << c.what;
        }
        EXPECT_EQ(CancelsSent(stream), static_cast<int>(c.counted.size())) << c.what;
        EXPECT_EQ(stream.Unread(), 0u) << c.what;
        EXPECT_EQ(view.passedOver, c.passedOver) << c.what;
        EXPECT_EQ(stages.PassedOver(), static_cast<int>(c.passedOver.size())) << c.what;
        // Those heard too weak are a subset of those passed over, recognised here by the wording
        // of their reason. In the last row three are passed over, two of them for their signal and
        // one for its claim.
        EXPECT_EQ(stages.HeardTooWeak(),
                  std::ranges::count_if(c.passedOver,
                                        [](const std::string& line) {
                                            return line.find(": heard at ") != std::string::npos;
                                        }))
            << c.what;
        EXPECT_EQ(claims, c.claims) << c.what;
    }
}

// Entries are told apart by address, not by name: the RV-KT9s at 0x11 and 0x33 are both kept,
// while the second answer from 0x11 adds nothing. Five reports thus leave three entries.
TEST(Discovery, AListingScanRunsToItsEndAndKeepsEveryoneWhoAnswered) {
    test::ScriptedStream stream;
    stream.Feed(
        Concat({RequestAccepted(), Information(0x00, 0x11, {0x02, 0x01, 0x06}),
                ScanResponse("RV-KT9", 0x11), ScanResponse("Lamp", 0x22),
                ScanResponse("RV-KT9", 0x33), ScanResponse("RV-KT9", 0x11), DiscoveryDone(0x00)}));
    test::RecordingView view;
    UpdateState state;
    RunOptions options;
    options.pause = [](double) { return true; };
    options.choice.listOnly = true;
    UpdateStages stages(stream, view, state, options, {});
    EXPECT_TRUE(stages.DiscoverDevice());
    // Listing fills scanned and leaves the table of devices to update empty, although RV-KT9s
    // answered.
    EXPECT_EQ(state.deviceCount, 0);
    EXPECT_TRUE(view.passedOver.empty());
    // Only the scan request went out: no cancel.
    EXPECT_EQ(stream.written, (Bytes{0x01, 0x04, 0xFE, 0x03, 0x03, 0x01, 0x00}));
    // Once each, in the order they first answered; the address type and signal as reported.
    ASSERT_EQ(state.scanned.size(), 3u);
    const std::pair<std::uint8_t, std::string> expected[] = {
        {0x11, "RV-KT9"}, {0x22, "Lamp"}, {0x33, "RV-KT9"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(state.scanned[i].address[0], expected[i].first);
        EXPECT_EQ(state.scanned[i].addressType, 0x00);
        EXPECT_EQ(state.scanned[i].rssi, -59);
        EXPECT_EQ(state.scanned[i].name, expected[i].second);
    }
}

// The stored bytes run in the opposite order to the text: 0xF5 is first in the array and last in
// the string. Reading accepts both letter cases, writing uses capitals.
TEST(DeviceAddress, WrittenMostSignificantFirstAndReadBackOnlyWhenWellFormed) {
    const hci::DeviceAddress onAir{0xF5, 0xE4, 0xD3, 0xC2, 0xB1, 0xA0};
    EXPECT_EQ(AddressText(onAir), "A0:B1:C2:D3:E4:F5");
    EXPECT_EQ(ParseAddress("A0:B1:C2:D3:E4:F5"), onAir);
    EXPECT_EQ(ParseAddress("a0:b1:c2:d3:e4:f5"), onAir);
    // Several of these have the right length of 17 characters, such as the one with a leading
    // space and one digit missing, so checking the length alone would let them through. The one
    // ending in a newline must fail although all before it is well formed.
    const char* bad[] = {"",
                         "A0:B1:C2:D3:E4",
                         "A0:B1:C2:D3:E4:F5:",
                         "A0-B1-C2-D3-E4-F5",
                         "A0:B1:C2:D3:E4:G5",
                         "A0B1C2D3E4F5",
                         " A0:B1:C2:D3:E4:F",
                         "A0:B1:C2:D3:E4:F5\n",
                         "../../../etc/passwd"};
    for (const char* text : bad)
        EXPECT_FALSE(ParseAddress(text)) << text;
}

// matches also decides the script: a row that matches makes the run send a cancel, which needs its
// answer.
struct NameCase {
    const char* what;
    Bytes data;
    std::string shown;
    bool matches;
};

// The first byte is the structure's length, the second its type, and the name is the length minus
// one bytes, as far as they arrived. In the row with two structures the first has length 2, so its
// name is the single byte 0x06, shown as one replacement character. A length of 0x30 promises 47
// name bytes, but only the six received are used. Length 0 must give an empty name rather than a
// count of -1.
TEST(Discovery, TheNameIsTheFirstStructureCutToWhatArrived) {
    const NameCase cases[] = {
        {"name as the first structure", {0x07, 0x09, 'R', 'V', '-', 'K', 'T', '9'}, "RV-KT9", true},
        {"the first structure's type is not looked at",
         {0x07, 0xFF, 'R', 'V', '-', 'K', 'T', '9'},
         "RV-KT9",
         true},
        {"a name in the second structure is not seen",
         {0x02, 0x01, 0x06, 0x07, 0x09, 'R', 'V', '-', 'K', 'T', '9'},
         "\xEF\xBF\xBD",
         false},
        {"a structure of length 1 has an empty name", {0x01, 0x09}, "", false},
        {"a structure of length 0 has an empty name", {0x00}, "", false},
        {"no data at all", {}, "", false},
        {"a name ends at its first 0 byte",
         {0x0A, 0x09, 'R', 'V', '-', 'K', 'T', '9', 0, 'x', 'y'},
         "RV-KT9",
         true},
        {"a length beyond the data is cut to the data",
         {0x30, 0x09, 'R', 'V', '-', 'K', 'T', '9'},
         "RV-KT9",
         true},
        {"control characters cannot break the log line",
         {0x04, 0x09, 'A', '\n', 'B'},
         "A\xEF\xBF\xBD"
         "B",
         false},
    };
    for (const auto& c : cases) {
        test::ScriptedStream stream;
        stream.Feed(Concat({RequestAccepted(), Information(0x04, 0x11, c.data)}));
        if (c.matches) stream.Feed(CancelAnswer());
        stream.Feed(DiscoveryDone(0x00));
        test::RecordingView view;
        UpdateState state;
        RunOptions options;
        options.pause = [](double) { return true; };
        UpdateStages stages(stream, view, state, options, {});
        EXPECT_TRUE(stages.DiscoverDevice()) << c.what;
        // Three lines are the start, the device and the result. The check stops the test before
        // the device's line is read by index.
        ASSERT_EQ(view.log.size(), 3u) << c.what;
        EXPECT_EQ(view.log[1], kFound + c.shown) << c.what;
        EXPECT_EQ(state.deviceCount, c.matches ? 1 : 0) << c.what;
    }
}

// The table holds 100 devices, and the script sends 101 with the tags 0 to 100.
TEST(Discovery, AFullDeviceTableStillLogsButKeepsNoMore) {
    test::ScriptedStream stream;
    stream.Feed(RequestAccepted());
    for (int i = 0; i <= 100; ++i) {
        stream.Feed(ScanResponse("RV-KT9", static_cast<std::uint8_t>(i)));
        // The last device no longer fits, so it is not counted and no cancel is sent for it; an
        // answer is therefore queued for the first 100 only.
        if (i < 100) stream.Feed(CancelAnswer());
    }
    stream.Feed(DiscoveryDone(0x30));
    test::RecordingView view;
    UpdateState state;
    RunOptions options;
    options.pause = [](double) { return true; };
    UpdateStages stages(stream, view, state, options, {});
    EXPECT_TRUE(stages.DiscoverDevice());
    EXPECT_EQ(state.deviceCount, 100);
    // The start, 101 devices and the result: the one that did not fit is logged like the others.
    EXPECT_EQ(view.log.size(), 1u + 101u + 1u);
    EXPECT_EQ(state.deviceTable.deviceAddress[0][0], 0);
    // The last slot still holds the hundredth device, so the one after it overwrote nothing.
    EXPECT_EQ(state.deviceTable.deviceAddress[99][0], 99);
}

// Malformed input gets one replacement per byte: the overlong 0xC0 0x80 and the cut-off 0xE2 0x82
// each give two. A well-formed but unsafe character gives one for the whole sequence, so the 17
// bytes of the row with separators and overrides become six. Some expected strings are split
// because a hex escape would otherwise swallow a following letter such as a.
TEST(DeviceName, ShownAsUtf8WithAnythingUnsafeReplaced) {
    const std::pair<Bytes, std::string> cases[] = {
        {{'R', 'V', '-', 'K', 'T', '9'}, "RV-KT9"},
        {{'G', 0xC3, 0xBC, 't'},
         "G\xC3\xBC"
         "t"},
        {{0xFF, 'a'},
         "\xEF\xBF\xBD"
         "a"},
        {{0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xE2, 0x82}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{'\r', '\n', 0x1B, 0x7F}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A log pane shows U+2028 as a new line: no name may start a false banner line.
        {{'x', 0xE2, 0x80, 0xA8, '*', '*', '*'},
         "x\xEF\xBF\xBD"
         "***"},
        // Separators, bidirectional embeddings, overrides and isolates, and a C1 control: each
        // one replacement; their neighbours pass.
        {{0xE2, 0x80, 0xA9, 0xE2, 0x80, 0xAA, 0xE2, 0x80, 0xAE, 0xE2, 0x81, 0xA6, 0xE2, 0x81, 0xA9,
          0xC2, 0x85},
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {{0xE2, 0x80, 0xA7, 0xE2, 0x80, 0xAF, 0xE2, 0x81, 0xA5, 0xE2, 0x81, 0xAA},
         "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(DecodeDeviceName(bytes), shown);
}

}  // namespace
}  // namespace orla
