// Arbitrary bytes as the adapter's answers, through the real receiver: ReadEvent, every wait, the
// discovery loop with its name handling, and whole update runs. Whatever arrives, nothing reads
// out of bounds, every wait ends with a result of its documented set, no log line can be broken
// by a name, and success is never reported for an image or a finish command that never went out.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_image.h"
#include "hci/commands.h"
#include "hci/waits.h"
#include "promise.h"
#include "update/firmware.h"
#include "update/stages.h"
#include "update/target.h"
#include "update/update_run.h"

namespace orla::fuzz {
namespace {

// The adapter's answers are the fuzzer's bytes, handed out as fast as asked. Once they run out
// the port has gone away: reads come back short and writes fail, so every wait and every
// resend ends at once.
class FuzzStream : public ByteStream {
  public:
    explicit FuzzStream(std::span<const std::uint8_t> answers) : input(answers) {}
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline, std::stop_token) override {
        const std::size_t count = std::min(buffer.size(), input.size());
        std::copy_n(input.begin(), count, buffer.begin());
        input = input.subspan(count);
        return count;
    }
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline, std::stop_token) override {
        if (input.empty()) return 0;
        written.emplace_back(bytes.begin(), bytes.end());
        return bytes.size();
    }
    // A read comes back short only once the answers ran out: nothing is left to drop.
    void DiscardInput() override {}

    bool Exhausted() const { return input.empty(); }
    // Every command that went out whole, in order.
    std::vector<std::vector<std::uint8_t>> written;

  private:
    std::span<const std::uint8_t> input;
};

// True when the text is UTF-8 that no log pane breaks or reorders: no control character, no line
// or paragraph separator, no bidirectional control.
bool SafeLogLine(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 1;
        std::uint32_t code = lead;
        if (lead >= 0xF0) {
            length = 4;
            code = lead & 0x07u;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0x80) {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
        if ((code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) return false;
        i += length;
    }
    return true;
}

class CheckingView : public UpdateView {
  public:
    void AppendLog(const std::string& text) override {
        Check(SafeLogLine(text), "every log line is safe to show");
        lines.push_back(text);
    }
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void ShowMessage(const std::string&) override { ++messages; }
    void EnableUpdateButton(bool enable) override {
        Check(enable, "the button is only ever enabled");
        ++buttonEnabled;
    }
    void ExplainFailure(const FailureCause& cause) override {
        Check(SafeLogLine(CauseLine(cause)), "every cause is one safe line");
    }

    std::vector<std::string> lines;
    int messages = 0;
    int buttonEnabled = 0;
};

void FuzzReadEvent(FuzzStream& stream) {
    hci::Channel channel{stream, hci::kRunBounds};
    hci::EventBuffer event;
    while (!stream.Exhausted()) {
        const auto outcome = hci::ReadEvent(channel, event, kNoDeadline);
        Check(event.arrived <= event.length, "no more payload than announced");
        if (outcome == hci::ReadOutcome::EventRead) {
            Check(event.arrived == event.length, "a whole event has its whole payload");
        }
    }
}

void FuzzWaits(FuzzStream& stream, std::uint8_t choice) {
    hci::Channel channel{stream, hci::kRunBounds};
    hci::EventBuffer event;
    std::uint16_t handle = 0x7777;
    std::uint16_t value = 0x7777;
    std::uint8_t failed = 0;
    while (!stream.Exhausted()) {
        using hci::WaitResult;
        // A wait that sends nothing cannot fail unsent, and no link is watched here to be lost.
        const auto waitedOnly = [](WaitResult result) {
            return result != WaitResult::NotSent && result != WaitResult::LinkLost;
        };
        switch (choice++ % 6) {
            case 0: {
                const WaitResult result =
                    hci::WaitCommandStatus(channel, event, hci::kGattWriteNoRsp);
                Check(waitedOnly(result) && result != WaitResult::ErrorResponse,
                      "a command status wait neither fails unsent nor takes an error response");
                break;
            }
            case 1:
                Check(waitedOnly(hci::WaitInitDone(channel, event)), "init done is never sent");
                break;
            case 2:
                Check(waitedOnly(hci::WaitLinkEstablished(channel, event, handle)),
                      "a link wait is never sent");
                break;
            case 3: {
                const WaitResult result = hci::WaitReadByTypeDone(channel, event, handle);
                Check(waitedOnly(result) && result != WaitResult::StatusFailed,
                      "a lookup ends, is refused, or runs short");
                break;
            }
            case 4: {
                failed = 0;
                value = 0x7777;
                const WaitResult result = hci::WaitReadResponse(channel, event, value, failed);
                Check(result == WaitResult::Ok || result == WaitResult::HeaderShort ||
                          result == WaitResult::PayloadShort,
                      "a read is read or runs short");
                Check(!failed || value == 0, "a failed read yields 0");
                break;
            }
            default: {
                const WaitResult result =
                    hci::SendAndWaitStatus(channel, event, hci::GapDeviceDiscoveryCancel());
                Check(result != WaitResult::NotSent || stream.Exhausted(),
                      "only a gone port fails a write");
                break;
            }
        }
    }
}

RunOptions FuzzRunOptions(std::span<const std::uint8_t> image) {
    RunOptions options;
    options.pause = [](double) { return true; };
    options.image = image;
    return options;
}

void FuzzDiscovery(FuzzStream& stream) {
    CheckingView view;
    UpdateState state;
    UpdateStages stages(stream, view, state, FuzzRunOptions({}), {});
    stages.DiscoverDevice();
    Check(state.deviceCount <= kDeviceTableSize, "the device table never overflows");
}

// True when `wanted` went out, in this order, among the commands written.
bool SentInOrder(const std::vector<std::vector<std::uint8_t>>& written,
                 const std::vector<std::vector<std::uint8_t>>& wanted) {
    auto next = written.begin();
    for (const auto& packet : wanted) {
        next = std::find(next, written.end(), packet);
        if (next == written.end()) return false;
        ++next;
    }
    return true;
}

template <std::size_t N>
std::vector<std::uint8_t> Packet(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

void FuzzWholeRun(FuzzStream& stream) {
    static const std::vector<std::uint8_t> image = FuzzImage();
    CheckingView view;
    UpdateState state;
    int portClosed = 0;
    const RunOutcome outcome = UpdateWorker(stream, [&portClosed] { ++portClosed; }, view, state,
                                            FuzzRunOptions(image), {});
    Check(portClosed == 1, "the port is closed once");
    Check(view.buttonEnabled == 1, "the button is enabled once");
    Check(view.messages == 1, "one outcome message");
    Check(outcome != RunOutcome::Stopped, "nobody stopped the run");
    if (outcome != RunOutcome::Succeeded) return;

    // Success: the accessory was told to begin, got every block, was asked for its checksum and
    // told to finish, in that order, each command whole.
    const auto conn = state.connHandle;
    std::vector<std::vector<std::uint8_t>> wanted{
        Packet(hci::GattWriteNoRsp(conn, state.controlHandle, BEGIN_TRANSFER))};
    for (std::size_t k = 0; k < BlockCount(image.size()); ++k) {
        wanted.push_back(Packet(hci::GattWriteNoRsp(conn, state.dataHandle, ImageBlock(image, k))));
    }
    wanted.push_back(Packet(hci::GattWriteNoRsp(conn, state.controlHandle, REQUEST_CHECKSUM)));
    wanted.push_back(Packet(hci::GattWriteNoRsp(conn, state.controlHandle, FINISH_UPDATE)));
    Check(SentInOrder(stream.written, wanted), "success only for an image that went out whole");
    Check(stream.written.back() == wanted.back(), "the finish command is the last one sent");
    Check(state.dataHandle != 0, "never streamed to handle 0");
}

}  // namespace
}  // namespace orla::fuzz

// The first byte chooses what is fuzzed; the rest are the adapter's answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orla::fuzz;
    if (size == 0) return 0;
    FuzzStream stream(std::span(data + 1, size - 1));
    switch (data[0] % 4) {
        case 0:
            FuzzReadEvent(stream);
            break;
        case 1:
            FuzzWaits(stream, static_cast<std::uint8_t>(data[0] / 4));
            break;
        case 2:
            FuzzDiscovery(stream);
            break;
        default:
            FuzzWholeRun(stream);
            break;
    }
    return 0;
}
