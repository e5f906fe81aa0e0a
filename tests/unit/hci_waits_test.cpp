// The event waits over a scripted adapter: which event ends each wait, what it stores, what it
// reports when the stream runs short or carries garbage, and how its bounds end it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include "hci/commands.h"
#include "hci/waits.h"
#include "scripted_stream.h"

namespace orla::hci {
namespace {

using test::CommandStatus;
using test::Concat;
using test::Event;
using test::ScriptedStream;

// Runs the event waits against streams that stand in for the adapter. Helpers build the bytes of
// single events, a stream delivers them, and a Channel ties the stream to time bounds, a stop
// token and a packet log. Most tests then check the wait's result together with the bytes left
// unread, since a wait that reads too little or too much would upset the next one. The later tests
// cover what the channel remembers between calls: a status still owed by an earlier send, events
// kept during a pause, and the loss of the watched link.
std::vector<std::uint8_t> ReadByType(std::uint8_t status, std::uint16_t handle) {
    return Event(kReadByTypeRspEvent,
                 {status, 0x01, 0x00, 0x07, 0x07, static_cast<std::uint8_t>(handle & 0xFF),
                  static_cast<std::uint8_t>(handle >> 8), 0x3D, 0x31, 0x32});
}
// Ends a lookup: it has the same event code as a found handle, but its status says that the
// procedure is complete and it carries no handle.
std::vector<std::uint8_t> ReadByTypeDone() {
    return Event(kReadByTypeRspEvent, {kBleProcedureComplete, 0x01, 0x00, 0x00});
}
// The handle follows the status, one further byte and six address bytes, low byte first. Tests
// append a byte to this event to show that its position does not depend on the total length.
std::vector<std::uint8_t> LinkEstablished(std::uint8_t status, std::uint16_t handle) {
    return Event(
        kLinkEstablishedEvent,
        {status, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, static_cast<std::uint8_t>(handle & 0xFF),
         static_cast<std::uint8_t>(handle >> 8), 0x06, 0x00, 0x00, 0x00, 0xD0, 0x07, 0x00});
}
std::vector<std::uint8_t> ReadRsp(std::uint8_t status, const std::vector<std::uint8_t>& value) {
    auto bytes =
        Event(kReadRspEvent, {status, 0x01, 0x00, static_cast<std::uint8_t>(value.size())});
    // The value's length is known only at run time, so it is appended to the finished event.
    bytes.insert(bytes.end(), value.begin(), value.end());
    // The length byte counts what follows the first three bytes. Left as it was, it would make the
    // reader stop before the value and take the value for the start of another event.
    bytes[2] = static_cast<std::uint8_t>(bytes.size() - 3);
    return bytes;
}
// ATT_ErrorRsp: the accessory refused the request with this ATT opcode (attribute not found).
std::vector<std::uint8_t> ErrorRsp(std::uint8_t requestOpcode) {
    return Event(kErrorRspEvent, {0x00, 0x01, 0x00, 0x04, requestOpcode, 0x01, 0x00, 0x0A});
}
std::vector<std::uint8_t> InitDone(std::uint8_t status) {
    std::initializer_list<std::uint8_t> rest = {status, 1, 2, 3, 4, 5, 6, 27, 4};
    auto bytes = Event(kDeviceInitDoneEvent, rest);
    // The 32 zero bytes added here must be counted in the length byte too, so it is set again
    // below.
    bytes.resize(bytes.size() + 32, 0x00);  // IRK and CSRK
    bytes[2] = static_cast<std::uint8_t>(bytes.size() - 3);
    return bytes;
}
// An unrelated event with the largest payload there is.
std::vector<std::uint8_t> LargestEvent() {
    std::vector<std::uint8_t> bytes{0x04, 0xFF, 0xFF, 0x1B, 0x05, 0x00};
    // 255 is the most a one-byte length can announce, which makes 258 bytes with the three before
    // the payload. An event buffer that is too small would show here.
    bytes.resize(3 + 255, 0xAB);
    return bytes;
}

// What a wait left behind, the same for every kind of wait.
struct Outcome {
    WaitResult result;
    std::uint16_t handle = 0x7777;
    std::uint16_t value = 0x7777;
    std::uint8_t failed = 0;
};

using Wait = std::function<Outcome(Channel&, EventBuffer&)>;

// Binds the opcode, so that this wait fits the same signature as the others. The handle and value
// keep their 0x7777 marks, as a command status delivers neither.
Wait CommandStatusFor(std::uint16_t opcode) {
    return
        [opcode](Channel& c, EventBuffer& e) { return Outcome{WaitCommandStatus(c, e, opcode)}; };
}
Outcome InitDoneWait(Channel& c, EventBuffer& e) {
    return Outcome{WaitInitDone(c, e)};
}
Outcome LinkWait(Channel& c, EventBuffer& e) {
    // The Ok is a placeholder that the next line overwrites; the wait writes the handle straight
    // into the outcome by reference.
    Outcome o{WaitResult::Ok};
    o.result = WaitLinkEstablished(c, e, o.handle);
    return o;
}
Outcome ReadByTypeWait(Channel& c, EventBuffer& e) {
    Outcome o{WaitResult::Ok};
    o.result = WaitReadByTypeDone(c, e, o.handle);
    return o;
}
Outcome ReadWait(Channel& c, EventBuffer& e) {
    Outcome o{WaitResult::Ok};
    // A refused read still returns Ok here. The refusal shows in the failed flag, so a caller that
    // checks the result alone would take the value 0 for a real one.
    o.result = WaitReadResponse(c, e, o.value, o.failed);
    return o;
}

struct WaitCase {
    const char* what;
    std::vector<std::uint8_t> script;
    Wait wait;
    Outcome expected;
};

TEST(HciWaits, EachWaitEndsOnItsOwnEvent) {
    // Expected outcomes list only the fields that a wait sets; the rest keep their defaults. A row
    // with 0x7777 as its handle therefore states that the wait must leave the caller's handle
    // alone.
    const WaitCase cases[] = {
        {"a command status for another opcode is dropped",
         Concat({CommandStatus(0, kGapSetParam), CommandStatus(0, kGapDeviceInit)}),
         CommandStatusFor(kGapDeviceInit),
         {WaitResult::Ok}},
        {"a failing command status fails, its status left in the event",
         CommandStatus(0x10, kGapDeviceInit),
         CommandStatusFor(kGapDeviceInit),
         {WaitResult::StatusFailed}},
        {"a command status too short to name its command is not the one awaited",
         Concat({Event(kCommandStatusEvent, {0x00}), CommandStatus(0, kGapDeviceInit)}),
         CommandStatusFor(kGapDeviceInit),
         {WaitResult::Ok}},
        {"the largest event is read whole and dropped",
         Concat({LargestEvent(), CommandStatus(0, kGattWriteNoRsp)}),
         CommandStatusFor(kGattWriteNoRsp),
         {WaitResult::Ok}},
        {"init done with a failing status",
         InitDone(0x05),
         InitDoneWait,
         {WaitResult::StatusFailed}},
        {"a failed link still sets the handle",
         LinkEstablished(0x3E, 0x0041),
         LinkWait,
         {WaitResult::StatusFailed, 0x0041}},
        {"a link event with the role byte keeps the handle in place",
         [] {
             auto bytes = LinkEstablished(0x00, 0x0042);
             bytes.push_back(0x00);
             // The added byte must be counted, or it would stay unread as a stray byte.
             bytes[2] = static_cast<std::uint8_t>(bytes[2] + 1);
             return bytes;
         }(),
         LinkWait,
         {WaitResult::Ok, 0x0042}},
        {"the last of several found handles stays",
         Concat({ReadByType(0, 0x0025), ReadByType(0, 0x0028), ReadByTypeDone()}),
         ReadByTypeWait,
         {WaitResult::Ok, 0x0028}},
        {"the end of a lookup alone leaves the handle as it was",
         ReadByTypeDone(),
         ReadByTypeWait,
         {WaitResult::Ok, 0x7777}},
        {"a lookup response with another status is dropped",
         Concat({ReadByType(0x05, 0x0099), ReadByTypeDone()}),
         ReadByTypeWait,
         {WaitResult::Ok, 0x7777}},
        {"a read response delivers its value low byte first",
         ReadRsp(0, {0x34, 0x12}),
         ReadWait,
         {WaitResult::Ok, 0x7777, 0x1234, 0}},
        {"a refused read gives 0 and sets the failure flag",
         ReadRsp(0x0A, {0x34, 0x12}),
         ReadWait,
         {WaitResult::Ok, 0x7777, 0, 1}},
        {"a value of one byte is no checksum",
         ReadRsp(0, {0x34}),
         ReadWait,
         {WaitResult::Ok, 0x7777, 0, 1}},
        {"an error response ends a lookup at once, the handle as it was",
         ErrorRsp(0x08),
         ReadByTypeWait,
         {WaitResult::ErrorResponse, 0x7777}},
        {"an error response to another request does not end a lookup",
         Concat({ErrorRsp(0x0A), ReadByTypeDone()}),
         ReadByTypeWait,
         {WaitResult::Ok, 0x7777}},
        {"an error response fails a read at once, as a refused read does",
         ErrorRsp(0x0A),
         ReadWait,
         {WaitResult::Ok, 0x7777, 0, 1}},
        {"an error response too short to name its request is dropped",
         Concat({Event(kErrorRspEvent, {0x00, 0x01, 0x00}), ReadRsp(0, {0x34, 0x12})}),
         ReadWait,
         {WaitResult::Ok, 0x7777, 0x1234, 0}},
    };
    for (const auto& c : cases) {
        // A new stream, channel and buffer for each row, so that no kept event or owed status
        // carries over into the next.
        ScriptedStream stream;
        stream.Feed(c.script);
        Channel channel{stream};
        EventBuffer event;
        const Outcome got = c.wait(channel, event);
        EXPECT_EQ(got.result, c.expected.result) << c.what;
        EXPECT_EQ(got.handle, c.expected.handle) << c.what;
        EXPECT_EQ(got.value, c.expected.value) << c.what;
        EXPECT_EQ(got.failed, c.expected.failed) << c.what;
        // Dropped events must be consumed along with the one that ends the wait.
        EXPECT_EQ(stream.Unread(), 0u) << c.what << ": everything up to the event is read";
    }
}

TEST(HciWaits, ShortReadsGiveEachWaitsOwnResult) {
    struct Row {
        const char* wait;
        Wait run;
    };
    const Row rows[] = {
        {"command status", CommandStatusFor(kGapDeviceInit)},
        {"init done", InitDoneWait},
        {"link established", LinkWait},
        {"read by type", ReadByTypeWait},
        {"read response", ReadWait},
    };
    for (const auto& row : rows) {
        ScriptedStream headerOnly;
        // Two of the three header bytes: the length is missing, so no payload can be asked for.
        headerOnly.Feed({0x04, 0xFF});
        Channel first{headerOnly};
        EventBuffer event;
        EXPECT_EQ(row.run(first, event).result, WaitResult::HeaderShort) << row.wait;

        ScriptedStream oneShort;
        // The same command status serves all five waits, because the missing last byte ends the
        // read before it matters which event it is.
        auto bytes = CommandStatus(0, kGapDeviceInit);
        bytes.pop_back();
        oneShort.Feed(bytes);
        Channel second{oneShort};
        EXPECT_EQ(row.run(second, event).result, WaitResult::PayloadShort) << row.wait;
        // After a broken payload the position in the stream is unknown, so leftover input is
        // discarded instead of being read as a header.
        EXPECT_GT(oneShort.discards, 0) << row.wait << ": the stream starts afresh";
    }
}

TEST(HciWaits, NothingIsReadFromAnEarlierEvent) {
    // The first event leaves a successful status for 0xFE00 in the buffer; the second one is too
    // short to carry either field and must not be taken for it.
    ScriptedStream stream;
    stream.Feed(Concat({CommandStatus(0, kGapDeviceInit), Event(kCommandStatusEvent, {})}));
    Channel channel{stream};
    EventBuffer event;
    // HeaderShort means that both events were dropped and the wait went on until the stream ran
    // dry.
    EXPECT_EQ(WaitCommandStatus(channel, event, kGapSetParam), WaitResult::HeaderShort);
}

TEST(HciWaits, GarbageNeverSatisfiesAWait) {
    // The last row hides a complete command status for the awaited opcode behind a header that
    // announces 0xF0, or 240, payload bytes. Only 9 follow, so the status must be swallowed as
    // payload and not recognised.
    const std::vector<std::uint8_t> garbage[] = {
        {0x00, 0x7F, 0x06, 0x00, 0x00, 0xFE},
        {0x04, 0x0E, 0x04, 0x01, 0x00, 0xFE, 0x00},
        {0x04, 0xFF, 0x06, 0x7F, 0x06},
        {0x55, 0x04, 0xFF, 0xF0, 0x04, 0xFF, 0x06, 0x7F, 0x06, 0x00, 0x00, 0xFE, 0x00},
    };
    for (const auto& bytes : garbage) {
        ScriptedStream stream;
        stream.Feed(bytes);
        Channel channel{stream};
        EventBuffer event;
        EXPECT_NE(WaitCommandStatus(channel, event, kGapDeviceInit), WaitResult::Ok);
        EXPECT_EQ(stream.Unread(), 0u);
    }
}

TEST(HciWaits, StrayBytesBeforeAnEventAreSkipped) {
    // Line noise, and the tail of an event whose start was purged when the port was reopened.
    auto tail = InitDone(0x00);
    // Removes the header with the front of the payload, so nothing in the remainder announces its
    // length.
    tail.erase(tail.begin(), tail.begin() + 20);
    // The lone 0x04 is the hard case: the stream then reads 04 04 FF. The reader must consider the
    // second 0x04 as a possible start after rejecting the first, or it would lose the event.
    const std::vector<std::uint8_t> strays[] = {{0x00}, {0x00, 0xFF, 0x55}, {0x04}, tail};
    for (const auto& bytes : strays) {
        ScriptedStream stream;
        stream.Feed(Concat({bytes, CommandStatus(0, kGapDeviceInit)}));
        Channel channel{stream};
        EventBuffer event;
        EXPECT_EQ(WaitCommandStatus(channel, event, kGapDeviceInit), WaitResult::Ok);
        EXPECT_EQ(stream.Unread(), 0u);
    }
}

// An adapter that never stops talking about something else.
class ChatterStream : public ByteStream {
  public:
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline deadline,
                     std::stop_token stop) override {
        // The only way this stream runs dry is by the deadline or a stop request, so a wait that
        // ignored both would never end.
        if (stop.stop_requested() || Clock::now() >= deadline) return 0;
        for (auto& byte : buffer) {
            byte = kEvent[next];
            // The position survives between calls, so the header read and the payload read that
            // follows it see one continuous event. Wrapping to 0 marks an event as fully
            // delivered.
            next = (next + 1) % kEvent.size();
            if (next == 0) ++events;
        }
        return buffer.size();
    }
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline, std::stop_token) override {
        return bytes.size();
    }
    void DiscardInput() override {}

    // Counts events handed out completely, which lets a test tell exactly when a wait stopped
    // reading.
    int events = 0;

  private:
    // A well-formed, successful command status for opcode 0xFE30. The tests await kGapDeviceInit,
    // 0xFE00, so a wait has to read it and drop it each time.
    static constexpr std::array<std::uint8_t, 9> kEvent{0x04, 0xFF, 0x06, 0x7F, 0x06,
                                                        0x00, 0x30, 0xFE, 0x00};
    std::size_t next = 0;
};

TEST(HciWaits, AnEndlessStreamOfOtherEventsEndsTheWaitWithinItsBound) {
    ChatterStream stream;
    Bounds bounds;
    // Shortens one bound to keep the test quick. Every read succeeds at once, so the limit has to
    // cover the whole wait and not start again with each event.
    bounds.commandStatus.time = std::chrono::milliseconds(50);
    Channel channel{stream, bounds};
    EventBuffer event;
    const auto start = Clock::now();
    // The bound may fall between an event's header and its payload: either way the wait fails.
    EXPECT_NE(WaitCommandStatus(channel, event, kGapDeviceInit), WaitResult::Ok);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(HciWaits, TheProbeGivesUpAfter64DroppedEvents) {
    ChatterStream stream;
    Channel channel{stream, kProbeBounds};
    EventBuffer event;
    // The result is the same as for silence, although complete events did arrive: the caller
    // learns only that its answer did not come.
    EXPECT_EQ(WaitCommandStatus(channel, event, kGapDeviceInit), WaitResult::HeaderShort);
    // Exactly 64 shows that the wait did not start on a 65th event.
    EXPECT_EQ(stream.events, 64);
}

TEST(HciWaits, AStopRequestEndsAWait) {
    ChatterStream stream;
    std::stop_source stopSource;
    Channel channel{stream, kRunBounds, stopSource.get_token()};
    EventBuffer event;
    // Declared after the stop source, so it is joined before the source it refers to is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stopSource.request_stop();
    });
    const auto start = Clock::now();
    // The stop may fall between an event's header and its payload: either way the wait fails.
    EXPECT_NE(WaitCommandStatus(channel, event, kGapDeviceInit), WaitResult::Ok);
    // Far more than the 20 ms before the stop, so that a slow machine does not fail the test.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
}

// A send whose wait heard nothing, then the command sent again: what the adapter says, the
// resend's answer, and what the status still owed says before the next command goes out.
struct LateCase {
    // In each row the wait for a first kGattWriteNoRsp has already ended in silence, leaving one
    // status owed. The script arrives after that.
    const char* what;
    std::vector<std::uint8_t> script;
    std::uint16_t awaited;
    WaitResult expected;
    // What WaitOwedStatus then says: a success among the owed statuses.
    bool owedSuccess;
    // Bytes left for the waits after it.
    std::size_t unread = 0;
    // Time passing between the silent wait and the next, past the silent send's debt.
    bool debtRunsOut = false;
};

TEST(HciWaits, AfterSilenceTheFirstStatusAnswersTheCommandAndTheOwedOneIsWaitedFor) {
    // The size of one status event, used to say that exactly one must be left unread.
    const std::size_t status = CommandStatus(0, kGattWriteNoRsp).size();
    // Two statuses for the same opcode cannot be told apart, so the first to arrive is taken as
    // the answer and the other as the owed one. In the second row the refusal 0x04 gives
    // StatusFailed, and the success behind it is what WaitOwedStatus reports. In the last two rows
    // nothing is owed any more, so one status must stay in the stream for later waits.
    const LateCase cases[] = {
        {"late: the first send's success answers it; the resend's refusal is the owed one",
         Concat({CommandStatus(0, kGattWriteNoRsp), CommandStatus(0x13, kGattWriteNoRsp)}),
         kGattWriteNoRsp, WaitResult::Ok, false},
        {"late: the first send's refusal is taken; the owed success says the resend got through",
         Concat({CommandStatus(0x04, kGattWriteNoRsp), CommandStatus(0, kGattWriteNoRsp)}),
         kGattWriteNoRsp, WaitResult::StatusFailed, true},
        {"lost: the resend's own status answers, and the owed one never comes",
         CommandStatus(0, kGattWriteNoRsp), kGattWriteNoRsp, WaitResult::Ok, false},
        {"a status for another command owes nothing to the silent one",
         CommandStatus(0x13, kGattReadCharValue), kGattReadCharValue, WaitResult::StatusFailed,
         false},
        {"the silent command's status, dropped by another command's wait, pays its debt",
         Concat({CommandStatus(0, kGattWriteNoRsp), CommandStatus(0, kGattReadCharValue),
                 CommandStatus(0x13, kGattWriteNoRsp)}),
         kGattReadCharValue, WaitResult::Ok, false, status},
        {"a debt past its bound is forgotten: nothing is waited for",
         Concat({CommandStatus(0x13, kGattWriteNoRsp), CommandStatus(0, kGattWriteNoRsp)}),
         kGattWriteNoRsp, WaitResult::StatusFailed, false, status, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedStream stream;
        Bounds bounds;
        // A short bound keeps the silent waits brief and lets the pause of 60 ms below outlast the
        // debt.
        bounds.commandStatus.time = std::chrono::milliseconds(30);
        Channel channel{stream, bounds};
        EventBuffer event;
        // Nothing has been fed yet, so this wait ends in silence and creates the debt. The rest of
        // the row means nothing without it, hence the assertion.
        ASSERT_EQ(WaitCommandStatus(channel, event, kGattWriteNoRsp), WaitResult::HeaderShort);
        if (c.debtRunsOut) std::this_thread::sleep_for(std::chrono::milliseconds(60));
        stream.Feed(c.script);
        EXPECT_EQ(WaitCommandStatus(channel, event, c.awaited), c.expected);
        // A separate buffer, so that the status checked below can only come from the owed event.
        EventBuffer owed;
        // False covers both an owed refusal and no owed status at all; the unread count below
        // helps to tell a wait that read nothing.
        EXPECT_EQ(WaitOwedStatus(channel, owed, kGattWriteNoRsp), c.owedSuccess);
        if (c.owedSuccess) {
            EXPECT_EQ(owed.Status(), kSuccess);
        }
        EXPECT_EQ(stream.Unread(), c.unread);
    }
}

TEST(HciWaits, AnAnsweredSendOwesNothing) {
    // A refusal and a success each answer their send: nothing is owed, and the next status of
    // the command is the next send's.
    for (const auto& answer :
         {CommandStatus(0x13, kGattWriteNoRsp), CommandStatus(0, kGattWriteNoRsp)}) {
        ScriptedStream stream;
        Channel channel{stream};
        EventBuffer event;
        stream.Feed(Concat({answer, CommandStatus(0, kGattWriteNoRsp)}));
        // The result differs between the two answers and is of no interest here; what matters is
        // that either one settles the send.
        WaitCommandStatus(channel, event, kGattWriteNoRsp);
        EXPECT_FALSE(WaitOwedStatus(channel, event, kGattWriteNoRsp));
        // Succeeds only if WaitOwedStatus left the second status in the stream. Had it read that
        // status, this wait would run dry.
        EXPECT_EQ(WaitCommandStatus(channel, event, kGattWriteNoRsp), WaitResult::Ok);
        EXPECT_EQ(stream.Unread(), 0u);
    }
}

// A port that takes only the first bytes of a packet, then nothing.
class ShortWriteStream : public ScriptedStream {
  public:
    // The room is a total for the life of the stream, not a limit for each write. Once it is used
    // up, further writes take nothing.
    explicit ShortWriteStream(std::size_t accepted) : room(accepted) {}
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline deadline,
                      std::stop_token stop) override {
        const std::size_t taken = std::min(room, bytes.size());
        room -= taken;
        // Passes on only the accepted bytes, so the record in the base class holds what really
        // went out.
        return ScriptedStream::Write(bytes.first(taken), deadline, stop);
    }

  private:
    std::size_t room;
};

TEST(HciSend, ThePacketLogShowsOnlyWhatWentOut) {
    // The device init packet has 42 bytes, so the three sizes stand for a complete write, a
    // partial one and none at all.
    for (const std::size_t room : {std::size_t{42}, std::size_t{5}, std::size_t{0}}) {
        ShortWriteStream stream(room);
        std::vector<std::vector<std::uint8_t>> logged;
        Channel channel{
            stream, kRunBounds, {}, [&logged](Direction, std::span<const std::uint8_t> packet) {
                logged.emplace_back(packet.begin(), packet.end());
            }};
        // A partial write counts as a failed send, even though the log below still shows its 5
        // bytes.
        EXPECT_EQ(SendCommand(channel, GapDeviceInit()), room == 42) << room;
        if (room == 0) {
            // With nothing written there must be no entry, not an entry with an empty packet.
            EXPECT_TRUE(logged.empty());
        } else {
            ASSERT_EQ(logged.size(), 1u) << room;
            EXPECT_EQ(logged[0], stream.written) << room;
        }
    }
}

TEST(WaitSeconds, NeverEndsBeforeTheTimeAsked) {
    // Around the spun stretch and the sleep's slices, and across several slices.
    for (const double seconds :
         {0.0, 0.00005, 0.0002, 0.0003, 0.001, 0.005, 0.0052, 0.01, 0.0237}) {
        // Taken before the call, so the measured time includes the whole pause.
        const auto start = Clock::now();
        // True says that the pause ran its full length; a stop request turns it into false.
        EXPECT_TRUE(WaitSeconds(seconds)) << seconds;
        EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), seconds) << seconds;
    }
}

TEST(WaitSeconds, AStopRequestEndsThePause) {
    std::stop_source stopSource;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stopSource.request_stop();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(WaitSeconds(5.0, stopSource.get_token()));
    // The limit of one second lies well between the stop at 20 ms and the 5 seconds asked for.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    // One already asked for ends the pause before it begins.
    const auto again = Clock::now();
    EXPECT_FALSE(WaitSeconds(5.0, stopSource.get_token()));
    EXPECT_LT(Clock::now() - again, std::chrono::seconds(1));
}

// Bytes that arrive at set times after the stream is made; a read waits for them until its
// deadline or a stop request, as a serial port does.
class TimedStream : public ScriptedStream {
  public:
    // Times count from the creation of the stream. Calls must come in order of time, because Read
    // looks only at the front of the queue: an early arrival queued behind a late one would be
    // held back.
    void Arrive(std::chrono::milliseconds after, const std::vector<std::uint8_t>& bytes) {
        arrivals.push_back({start + after, bytes});
    }
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline deadline,
                     std::stop_token stop) override {
        std::size_t got = 0;
        for (;;) {
            while (!arrivals.empty() && arrivals.front().at <= Clock::now()) {
                Feed(arrivals.front().bytes);
                arrivals.pop_front();
            }
            // Continues behind the bytes already delivered, so a read can be filled by several
            // arrivals.
            got += ScriptedStream::Read(buffer.subspan(got), deadline, stop);
            // Checked after the read, so bytes that have already arrived are delivered even when
            // the deadline has passed. A short count is returned only at the deadline or on a stop
            // request.
            if (got == buffer.size() || stop.stop_requested() || Clock::now() >= deadline) {
                return got;
            }
            // Gives up the processor between looks; bytes can therefore turn up about a
            // millisecond late, which the tests' margins allow for.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Public, so that a test can measure from the same moment as the arrivals.
    const Deadline start = Clock::now();

  private:
    struct Arrival {
        Deadline at;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Arrival> arrivals;
};

// The handle that the pause tests set as the channel's link; the end of a link with another handle
// must not stop the pause.
constexpr std::uint16_t kWatched = 0x0042;

std::vector<std::uint8_t> LinkTerminated(std::uint16_t handle, std::uint8_t reason) {
    return Event(kLinkTerminatedEvent, {0x00, static_cast<std::uint8_t>(handle & 0xFF),
                                        static_cast<std::uint8_t>(handle >> 8), reason});
}

// The events kept from a pause, as the waits after it read them: a command status by the
// command it answers, any other event by its own opcode.
std::vector<std::uint16_t> KeptEvents(Channel& channel) {
    std::vector<std::uint16_t> kept;
    EventBuffer event;
    while (!channel.ahead.empty()) {
        // A deadline of now is enough, because the events are already in the channel's queue and
        // nothing has to arrive.
        EXPECT_EQ(ReadEvent(channel, event, Clock::now()), ReadOutcome::EventRead);
        kept.push_back(
            *event.Word(event.Is(kCommandStatusEvent) ? field::kAnsweredOpcode : field::kOpcode));
    }
    return kept;
}

TEST(PauseWatchingLink, KeepsWhatArrivesInOrderUntilTheWatchedLinkEnds) {
    // Here kept lists the opcodes in the order later waits would see them, lost says whether the
    // watched link ended, and unread counts the bytes the pause must leave in the stream.
    const struct {
        const char* what;
        std::vector<std::uint8_t> script;
        std::vector<std::uint16_t> kept;
        bool lost;
        std::size_t unread;
    } cases[] = {
        {"every event, oldest first",
         Concat({CommandStatus(0, 0xFD92), CommandStatus(0, 0xFD8A), CommandStatus(0, 0xFDB4)}),
         {0xFD92, 0xFD8A, 0xFDB4},
         false,
         0},
        {"the end of another link is kept like any event",
         Concat({CommandStatus(0, 0xFD92), LinkTerminated(0x0043, 0x08)}),
         {0xFD92, kLinkTerminatedEvent},
         false,
         0},
        {"the end of the watched link ends the pause; what came before is kept, what after is not "
         "read",
         Concat(
             {CommandStatus(0, 0xFD92), LinkTerminated(kWatched, 0x08), CommandStatus(0, 0xFD8A)}),
         {0xFD92},
         true,
         CommandStatus(0, 0xFD8A).size()},
        {"past 256 events the newest are dropped: the oldest answer the command before the pause",
         [] {
             std::vector<std::uint8_t> many;
             // 300 statuses with different opcodes, 0xFC00 to 0xFD2B. The first 256 must survive,
             // so the last one kept is 0xFCFF. The 44 after it are read from the stream but not
             // stored, which is why that row expects nothing unread.
             for (std::uint16_t n = 0; n < 300; ++n) {
                 const auto status = CommandStatus(0, static_cast<std::uint16_t>(0xFC00 + n));
                 many.insert(many.end(), status.begin(), status.end());
             }
             return many;
         }(),
         [] {
             std::vector<std::uint16_t> oldest;
             for (std::uint16_t n = 0; n < 256; ++n)
                 oldest.push_back(static_cast<std::uint16_t>(0xFC00 + n));
             return oldest;
         }(),
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedStream stream;
        stream.Feed(c.script);
        Channel channel{stream};
        // Without a handle set here, the pause would not know which link's end to stop for.
        channel.link = kWatched;
        // True even in the row where the link ends: the return value reports only a stop request,
        // and the loss has to be looked up in the channel.
        EXPECT_TRUE(PauseWatchingLink(channel, 0.01));
        EXPECT_EQ(channel.lost.has_value(), c.lost);
        EXPECT_EQ(stream.Unread(), c.unread);
        // Comes last because it empties the queue while reading it.
        EXPECT_EQ(KeptEvents(channel), c.kept);
    }
}

TEST(PauseWatchingLink, AnEventBegunBeforeTheEndIsReadWholeAndOneAfterItIsLeft) {
    using std::chrono::milliseconds;
    const auto first = CommandStatus(0, 0xFD92);
    const auto second = CommandStatus(0, 0xFD8A);
    TimedStream stream;
    // The first straddles the pause's end at 50 ms; the second starts well after it.
    stream.Arrive(milliseconds(30), {first.begin(), first.begin() + 4});
    stream.Arrive(milliseconds(80), {first.begin() + 4, first.end()});
    stream.Arrive(milliseconds(400), second);
    Channel channel{stream};
    channel.link = kWatched;
    EXPECT_TRUE(PauseWatchingLink(channel, 0.05));
    const auto took = Clock::now() - stream.start;
    // The lower limit proves that the pause waited for the rest of the begun event. The upper one
    // proves that it did not go on to wait for the second.
    EXPECT_GE(took, milliseconds(80));
    EXPECT_LT(took, milliseconds(400));
    // Cutting the event off at 50 ms would have given a short payload and a discard, losing the
    // status and the place in the stream.
    EXPECT_EQ(stream.discards, 0);
    EXPECT_EQ(KeptEvents(channel), std::vector<std::uint16_t>{0xFD92});
    EventBuffer event;
    // The second event is due at 400 ms, so this read has to wait for it and is given up to a
    // second.
    EXPECT_EQ(ReadEvent(channel, event, Clock::now() + milliseconds(1000)), ReadOutcome::EventRead);
    EXPECT_EQ(event.Word(field::kAnsweredOpcode), 0xFD8A);
}

TEST(PauseWatchingLink, AStopRequestEndsItAndSaysSo) {
    TimedStream stream;
    std::stop_source stopSource;
    Channel channel{stream, kRunBounds, stopSource.get_token()};
    channel.link = kWatched;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stopSource.request_stop();
    });
    // False tells the caller that the pause was cut short and the work should end.
    EXPECT_FALSE(PauseWatchingLink(channel, 5.0));
    EXPECT_LT(Clock::now() - stream.start, std::chrono::seconds(1));
    // A stop must not look like the end of the link, since the two call for different reactions.
    EXPECT_FALSE(channel.lost);
}

}  // namespace
}  // namespace orla::hci
