// orla-soak: whole update runs in a row against the simulated adapter, each with faults drawn at
// random from its knobs, the pauses skipped and the bounds shrunk. Every run is checked: success
// only when the accessory holds the whole image and got FINISH_UPDATE, a run free of harmful
// faults succeeds, no run outlasts its bounds, and the port is closed afterwards (on a real
// pseudo-terminal, every tenth run, free for the next opener). The seed is printed, and
// `orla-soak --seed S --run N` replays run N alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sim/memory_link.h"
#include "sim/pty_server.h"
#include "update/adapter_search.h"
#include "update/firmware.h"
#include "update/update_run.h"

namespace orla::soak {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long long kDefaultSeed = 20261216;
constexpr int kDefaultRuns = 500;
// Every tenth run goes over a pseudo-terminal and the real serial code.
constexpr int kPtyEvery = 10;
// Far beyond the longest failing path under the shrunk bounds (the scan's 1 s and a few waits),
// and beyond a whole transfer over a pseudo-terminal on a machine busy with other work; a wait
// without a bound would pass it.
constexpr auto kHangLimit = 30s;

hci::Bounds SoakBounds() {
    hci::Bounds bounds;
    bounds.commandStatus.time = 100ms;
    bounds.initDone.time = 100ms;
    bounds.discovery.time = 1s;
    bounds.linkEstablished.time = 100ms;
    bounds.lookup.time = 100ms;
    bounds.write = 100ms;
    bounds.resend = 300ms;
    return bounds;
}

// Commands of a whole run over the memory link: init, two parameters, scan, cancel, link, two
// lookups, begin, the blocks, checksum request and read, finish.
int CommandsOfARun() {
    return 11 + static_cast<int>(BlockCount(FirmwareImage(kUpdateImageId).size()));
}

// One run's faults, in words for the report, and whether any of them may fail the run.
struct Draw {
    sim::Scenario scenario;
    std::vector<std::string> faults;
    bool harmful = false;
};

std::string Hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

Draw DrawFaults(std::mt19937_64& random) {
    const auto chance = [&random](double p) { return std::bernoulli_distribution(p)(random); };
    const auto between = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const int commands = CommandsOfARun();
    Draw draw;
    sim::Scenario& s = draw.scenario;
    s.scanTime = 200ms;
    const auto add = [&draw](std::string fault, bool harmful) {
        draw.faults.push_back(std::move(fault));
        draw.harmful = draw.harmful || harmful;
    };
    if (chance(0.25)) {
        return draw;
    }
    if (chance(0.15)) {
        const int from = between(1, commands);
        s.silentFromCommand = from;
        add("silent from command " + std::to_string(from), true);
    }
    if (chance(0.1)) {
        const int at = between(1, commands);
        s.vanishAtCommand = at;
        add("vanishes at command " + std::to_string(at), true);
    }
    if (chance(0.15)) {
        const std::uint16_t kinds[] = {0x067F, 0x0600, 0x060D, 0x0601, 0x0605, 0x0509, 0x050B};
        const std::uint16_t kind = kinds[between(0, 6)];
        const int occurrence = kind == 0x067F ? between(1, commands) : between(1, 2);
        s.truncations.push_back({{kind, occurrence}, between(1, 12)});
        add("event " + Hex(kind) + " #" + std::to_string(occurrence) + " truncated", true);
    }
    if (chance(0.2)) {
        std::vector<std::uint8_t> noise(static_cast<std::size_t>(between(1, 6)));
        bool framing = false;
        for (auto& byte : noise) {
            byte = static_cast<std::uint8_t>(between(0, 255));
            framing = framing || byte == 0x04;
        }
        const int occurrence = between(0, 3) == 0 ? 0 : between(1, commands);
        s.garbage.push_back({{0, occurrence}, noise});
        // Noise holding 0x04 may look like the start of an event and swallow a real one.
        add("noise before event #" + std::to_string(occurrence), framing);
    }
    if (chance(0.2)) {
        const auto kind =
            chance(0.5) ? sim::StrayKind::Notification : sim::StrayKind::ForeignStatus;
        s.interleaves.push_back({{0, between(0, 1) ? 0 : between(1, commands)}, kind});
        add("unrelated events", false);
    }
    if (chance(0.25)) {
        // A busy adapter: a few blocks refused a few times in a row, well inside the bound.
        const int blocks = static_cast<int>(BlockCount(FirmwareImage(kUpdateImageId).size()));
        for (int refusal = between(1, 4); refusal > 0; --refusal) {
            const int first = between(1, blocks);
            for (int n = first; n < first + between(1, 5); ++n)
                s.refusedBlocks.push_back(
                    {n, static_cast<std::uint8_t>(chance(0.5) ? 0x04 : 0x13)});
        }
        add("busy adapter refuses blocks", false);
    }
    if (chance(0.1)) {
        const std::uint16_t opcodes[] = {0xFE00, 0xFE30, 0xFE04, 0xFE09, 0xFDB4, 0xFD8A};
        const std::uint16_t opcode = opcodes[between(0, 5)];
        s.statusOverrides.push_back({opcode, 1, static_cast<std::uint8_t>(between(1, 0x30))});
        add("command " + Hex(opcode) + " refused", opcode != 0xFD8A);
    }
    if (chance(0.05)) {
        s.checksum = sim::ChecksumMode::Wrong;
        add("wrong checksum", true);
    } else if (chance(0.1)) {
        s.checksum = sim::ChecksumMode::ByteSum;
        add("byte-sum checksum", false);
    }
    if (chance(0.05)) {
        s.devices.clear();
        add("nothing in range", true);
    } else if (chance(0.1)) {
        sim::Device other;
        other.name = "x\u2028*** UPDATE SUCCESS ***";
        other.address = {1, 2, 3, 4, 5, 6};
        s.devices.insert(s.devices.begin(), other);
        add("a hostile name in range", false);
    }
    if (chance(0.1)) {
        s.scanEndsBeforeCancel = true;
        add("scan ends before the cancel", false);
    }
    return draw;
}

class CountingView : public UpdateView {
  public:
    void AppendLog(const std::string&) override { ++lines; }
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void ShowMessage(const std::string&) override { ++messages; }
    void EnableUpdateButton(bool) override { ++buttonEnabled; }

    int lines = 0;
    int messages = 0;
    int buttonEnabled = 0;
};

std::vector<std::uint8_t> ExpectedImage() {
    const auto image = FirmwareImage(kUpdateImageId);
    std::vector<std::uint8_t> sent(image.begin() + kApplicationOffset, image.end());
    sent.resize(BlockCount(image.size()) * kBlockSize, kFillByte);
    return sent;
}

struct Result {
    std::string outcome;  // succeeded, failed or no adapter
    std::vector<std::string> broken;
    double seconds = 0;
};

// Checks that hold for every run, whatever the faults.
void CheckRun(const Draw& draw, RunOutcome outcome, const sim::Records& records,
              const CountingView& view, int portClosed, Result& result) {
    const auto expect = [&result](bool holds, const char* promise) {
        if (!holds) result.broken.push_back(promise);
    };
    result.outcome = outcome == RunOutcome::Succeeded ? "succeeded" : "failed";
    expect(outcome != RunOutcome::Stopped, "nobody stopped the run");
    expect(portClosed == 1, "the port is closed once");
    expect(view.buttonEnabled == 1 && view.messages == 1, "one message, the button enabled");
    static const std::vector<std::uint8_t> image = ExpectedImage();
    if (outcome == RunOutcome::Succeeded) {
        expect(records.image == image, "success only with the whole image on the accessory");
        expect(records.finished, "success only once the accessory got FINISH_UPDATE");
    }
    expect(draw.harmful || outcome == RunOutcome::Succeeded,
           "a run without harmful faults succeeds");
    expect(result.seconds < std::chrono::duration<double>(kHangLimit).count(),
           "no run outlasts its bounds");
}

RunOptions SoakOptions() {
    RunOptions options;
    options.bounds = SoakBounds();
    options.pause = [](double) { return true; };
    return options;
}

Result RunInMemory(const Draw& draw) {
    sim::MemoryLink adapter(draw.scenario);
    CountingView view;
    UpdateState state;
    int portClosed = 0;
    Result result;
    const auto start = Clock::now();
    const auto outcome =
        UpdateWorker(adapter, [&portClosed] { ++portClosed; }, view, state, SoakOptions(), {});
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    CheckRun(draw, outcome, adapter.GetRecords(), view, portClosed, result);
    return result;
}

// The probe, the reopening and the run on a pseudo-terminal through the real serial code.
Result RunOnPty(const Draw& draw) {
    Result result;
    sim::PtyServer adapter(draw.scenario);
    if (!adapter.Start()) {
        result.broken.push_back("a pseudo-terminal for the simulator");
        return result;
    }
    SerialLink link;
    hci::Bounds probe = hci::kProbeBounds;
    probe.commandStatus.time = 300ms;
    const auto start = Clock::now();
    if (FindAdapterPort(link, {adapter.SlavePath()}, {}, probe) == 0) {
        result.outcome = "no adapter";
    } else {
        CountingView view;
        UpdateState state;
        int portClosed = 0;
        RunOutcome outcome = RunOutcome::Failed;
        if (OpenForUpdate(link, view)) {
            outcome = UpdateWorker(link,
                                   [&link, &portClosed] {
                                       ++portClosed;
                                       link.ClosePort();
                                   },
                                   view, state, SoakOptions(), {});
        } else {
            result.outcome = "port did not open";
        }
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (result.outcome.empty()) {
            CheckRun(draw, outcome, adapter.GetRecords(), view, portClosed, result);
        }
    }
    if (link.IsOpen()) result.broken.push_back("the port is closed after the run");
    // The port is free again for the next opener, unless the adapter went away.
    if (!adapter.GetRecords().vanished) {
        SerialLink next;
        next.SetDevicePath(adapter.SlavePath());
        if (!next.OpenPort(ProbeProfile)) result.broken.push_back("the port is free afterwards");
    }
    return result;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

int Main(int argc, char** argv) {
    int runs = kDefaultRuns;
    unsigned long long seed = kDefaultSeed;
    int only = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--runs") {
            runs = std::atoi(value);
        } else if (name == "--seed") {
            seed = std::strtoull(value, nullptr, 0);
        } else if (name == "--run") {
            only = std::atoi(value);
        } else {
            std::fprintf(stderr, "usage: orla-soak [--runs N] [--seed S] [--run K]\n");
            return 64;
        }
    }
    if (argc % 2 == 0 || runs <= 0) {
        std::fprintf(stderr, "usage: orla-soak [--runs N] [--seed S] [--run K]\n");
        return 64;
    }
    std::printf("orla-soak: seed %llu, %d runs\n", seed, only >= 0 ? 1 : runs);
    std::fflush(stdout);

    std::map<std::string, int> outcomes;
    int broken = 0;
    int onPty = 0;
    int harmful = 0;
    double slowest = 0;
    const auto start = Clock::now();
    for (int run = only >= 0 ? only : 0; run < (only >= 0 ? only + 1 : runs); ++run) {
        // Each run draws from its own generator, so that it replays alone.
        std::mt19937_64 random(seed * 1'000'003 + static_cast<unsigned long long>(run));
        const Draw draw = DrawFaults(random);
        const bool pty = run % kPtyEvery == kPtyEvery - 1;
        const Result result = pty ? RunOnPty(draw) : RunInMemory(draw);
        ++outcomes[result.outcome];
        onPty += pty;
        harmful += draw.harmful;
        slowest = std::max(slowest, result.seconds);
        if (!result.broken.empty() || only >= 0) {
            const std::string faults = draw.faults.empty() ? "no faults" : Join(draw.faults);
            const std::string promises =
                result.broken.empty() ? "" : "; BROKEN: " + Join(result.broken);
            std::printf("run %d (%s, %s): %s in %.2f s%s\n", run, pty ? "pty" : "memory",
                        faults.c_str(), result.outcome.c_str(), result.seconds, promises.c_str());
        }
        broken += !result.broken.empty();
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "orla-soak: %d runs (%d over a pseudo-terminal, %d with harmful faults) in %.0f s; "
        "slowest %.2f s\n",
        only >= 0 ? 1 : runs, onPty, harmful, total, slowest);
    for (const auto& [outcome, count] : outcomes)
        std::printf("  %s: %d\n", outcome.c_str(), count);
    std::printf("orla-soak: %d runs broke a promise (seed %llu)\n", broken, seed);
    return broken == 0 ? 0 : 1;
}

}  // namespace
}  // namespace orla::soak

int main(int argc, char** argv) {
    return orla::soak::Main(argc, argv);
}
