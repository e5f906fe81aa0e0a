// Writes the fuzzer's seed corpus: the simulated adapter's answers, byte for byte as the
// receiver read them, for a whole successful run, for each failure the runs are tested against,
// and for scans with hostile names. Run as `orla-fuzz-seeds tests/fuzz/corpus`.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_image.h"
#include "sim/memory_link.h"
#include "update/stages.h"
#include "update/update_run.h"

namespace orla::fuzz {
namespace {

using namespace std::chrono_literals;

// The first input byte chooses what the fuzzer drives: 0 ReadEvent, 1 the waits, 2 discovery,
// 3 a whole run.
constexpr std::uint8_t kReadEventMode = 0;
// These values become the first byte of saved files, so changing one changes the meaning of seeds
// already written.
constexpr std::uint8_t kWaitsMode = 1;
constexpr std::uint8_t kDiscoveryMode = 2;
constexpr std::uint8_t kWholeRunMode = 3;

// Passes everything through to the simulated adapter and keeps what the receiver read.
class RecordingStream : public ByteStream {
  public:
    // Only a reference is kept, so the adapter must outlive the stream; main declares it first.
    explicit RecordingStream(sim::MemoryLink& adapter) : inner(adapter) {}
    std::size_t Read(std::span<std::uint8_t> buffer, Deadline deadline,
                     std::stop_token stop) override {
        // Only the first `got` bytes were filled by this call. The rest of the buffer may hold old
        // data and must not reach the seed.
        const std::size_t got = inner.Read(buffer, deadline, stop);
        const auto arrived = buffer.first(got);
        if (recording) read.insert(read.end(), arrived.begin(), arrived.end());
        return got;
    }
    // The host's commands are not kept, because a seed holds only the adapter's side.
    std::size_t Write(std::span<const std::uint8_t> bytes, Deadline deadline,
                      std::stop_token stop) override {
        return inner.Write(bytes, deadline, stop);
    }
    // Input thrown away here never passes through Read, so it is missing from the seed as well.
    void DiscardInput() override { inner.DiscardInput(); }

    bool recording = true;
    std::vector<std::uint8_t> read;

  private:
    sim::MemoryLink& inner;
};

// The runs need a view, but the seeds consist of stream bytes alone, so everything shown is
// dropped.
class SilentView : public UpdateView {
  public:
    void AppendLog(const std::string&) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void ShowMessage(const std::string&) override {}
    void EnableUpdateButton(bool) override {}
};

RunOptions Options(const std::vector<std::uint8_t>& image) {
    RunOptions options;
    // Returns at once whatever length is asked for, so pauses cost no time.
    options.pause = [](double) { return true; };
    // Short bounds keep the seeds with missing answers quick to record. Discovery gets 1 s, well
    // above the 100 ms scan time set in main.
    options.bounds.commandStatus.time = 200ms;
    options.bounds.initDone.time = 200ms;
    options.bounds.discovery.time = 1s;
    options.bounds.linkEstablished.time = 200ms;
    options.bounds.lookup.time = 200ms;
    options.bounds.resend = 500ms;
    options.image = image;
    return options;
}

void Save(const std::filesystem::path& folder, const std::string& name, std::uint8_t mode,
          const std::vector<std::uint8_t>& answers) {
    // Binary mode keeps a 0x0A byte in the answers from being translated on platforms that do so.
    // An existing file of the same name is replaced.
    std::ofstream file(folder / name, std::ios::binary);
    file.put(static_cast<char>(mode));
    file.write(reinterpret_cast<const char*>(answers.data()),
               static_cast<std::streamsize>(answers.size()));
}

// One recording: `name` goes into the file name after "run-" or "scan-", and `knob` alters a
// default scenario before the adapter is built from it.
struct Seed {
    const char* name;
    std::function<void(sim::Scenario&)> knob;
};

// Everything but the name keeps its default, so two devices made here share one address.
sim::Device Named(std::string name) {
    sim::Device device;
    device.name = std::move(name);
    return device;
}

}  // namespace
}  // namespace orla::fuzz

int main(int argc, char** argv) {
    using namespace orla;
    using namespace orla::fuzz;
    if (argc != 2) {
        std::fprintf(stderr, "usage: orla-fuzz-seeds FOLDER\n");
        return 64;
    }
    const std::filesystem::path folder = argv[1];
    // An existing folder is fine. The step is needed because ofstream does not create folders.
    std::filesystem::create_directories(folder);
    const auto image = FuzzImage();

    const Seed runs[] = {
        {"success", [](auto&) {}},
        {"init-refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE00, 1, 0x01}};
         }},
        {"init-done-error", [](auto& s) { s.initDoneStatus = 0x01; }},
        {"min-interval-refused",
         [](auto& s) {
             // The two intervals are set with the same opcode, so the occurrence tells them apart:
             // 1 here, 2 in the next seed.
             s.statusOverrides = {{0xFE30, 1, 0x02}};
         }},
        {"max-interval-refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE30, 2, 0x02}};
         }},
        {"scan-refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE04, 1, 0x11}};
         }},
        {"scan-error",
         [](auto& s) {
             s.devices.clear();
             s.discoveryDoneStatus = 0x11;
         }},
        {"nothing-in-range", [](auto& s) { s.devices.clear(); }},
        {"other-names",
         [](auto& s) {
             // The first name differs from the default RV-KT9 in case alone.
             s.devices = {Named("rv-kt9"), Named("Lamp")};
         }},
        {"other-response-type", [](auto& s) { s.devices[0].responseType = 0x02; }},
        {"scan-ends-before-cancel", [](auto& s) { s.scanEndsBeforeCancel = true; }},
        {"cancel-refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE05, 1, 0x12}};
         }},
        {"link-refused",
         [](auto& s) {
             s.statusOverrides = {{0xFE09, 1, 0x10}};
         }},
        {"link-fails", [](auto& s) { s.linkStatus = 0x3E; }},
        {"link-role-byte", [](auto& s) { s.linkRoleByte = true; }},
        {"control-lookup-refused",
         [](auto& s) {
             s.statusOverrides = {{0xFDB4, 1, 0x14}};
         }},
        {"data-lookup-refused",
         [](auto& s) {
             s.statusOverrides = {{0xFDB4, 2, 0x14}};
         }},
        {"data-not-found", [](auto& s) { s.data.lookup = sim::Lookup::NotFound; }},
        {"data-error-response", [](auto& s) { s.data.lookup = sim::Lookup::ErrorRsp; }},
        {"several-lookup-answers", [](auto& s) { s.data.responses = 3; }},
        {"block-answer-broken",
         [](auto& s) {
             // Writes count from the start of the transfer: the first begins it, so the third
             // carries the second block. Its status loses one byte.
             s.truncations = {{{0xFDB6, 3}, 1}};
         }},
        {"blocks-refused",
         [](auto& s) {
             // The numbers count writes to the data handle, resends included. If a refused block
             // is sent again next, block 1 takes writes 1 to 3 and block 2 takes writes 4 and 5.
             s.refusedBlocks = {{1, 0x04}, {2, 0x13}, {4, 0x04}};
         }},
        {"checksum-wrong", [](auto& s) { s.checksum = sim::ChecksumMode::Wrong; }},
        {"checksum-byte-sum", [](auto& s) { s.checksum = sim::ChecksumMode::ByteSum; }},
        {"checksum-read-refused", [](auto& s) { s.readStatus = 0x02; }},
        {"finish-refused",
         [](auto& s) {
             // One write to begin, four blocks and the checksum request make six, so the finish
             // command is the seventh. A different block count in FuzzImage shifts this number.
             s.statusOverrides = {{0xFDB6, 7, 0x04}};
         }},
        {"silent-mid-transfer", [](auto& s) { s.silentFromCommand = 11; }},
        {"garbage-before-events",
         [](auto& s) {
             // Opcode 0 with occurrence 0 matches every event, so the bytes precede each one.
             s.garbage = {{{0, 0}, {0x00, 0xFF, 0x55}}};
         }},
        {"strays-before-events",
         [](auto& s) {
             s.interleaves = {{{0, 0}, sim::StrayKind::Notification}};
         }},
        {"foreign-statuses",
         [](auto& s) {
             s.interleaves = {{{0, 0}, sim::StrayKind::ForeignStatus}};
         }},
    };
    for (const auto& seed : runs) {
        sim::Scenario scenario;
        scenario.scanTime = 100ms;
        // Applied after the scan time is set, so a knob could still override it.
        seed.knob(scenario);
        sim::MemoryLink adapter(scenario);
        RecordingStream stream(adapter);
        SilentView view;
        UpdateState state;
        UpdateWorker(stream, [] {}, view, state, Options(image), {});
        // Saved whatever the outcome, since a failed run's answers are the point of most of these
        // seeds.
        Save(folder, std::string("run-") + seed.name, kWholeRunMode, stream.read);
        // Converted to std::string because comparing two const char pointers would compare
        // addresses. The same answers are saved under three names that differ in the mode byte.
        if (std::string(seed.name) == "success") {
            Save(folder, "events-success", kReadEventMode, stream.read);
            Save(folder, "waits-success", kWaitsMode, stream.read);
        }
    }

    // Scans with names meant to break the log: separators, bidirectional controls, controls,
    // broken UTF-8, and a name longer than a table entry.
    const Seed scans[] = {
        {"forged-banner",
         [](auto& s) {
             // U+2028 is a line separator, so the banner could pass for a log line of its own. The
             // default device follows so that a normal name is in range too.
             s.devices = {Named("x\u2028*** UPDATE SUCCESS ***"), sim::Device{}};
         }},
        {"bidi-and-controls",
         [](auto& s) {
             s.devices = {Named("\u202Eabc\u2066d\u2069\r\n\x1B[2J\xC2\x85"), sim::Device{}};
         }},
        {"broken-utf8",
         [](auto& s) {
             // In order: an overlong NUL, a three-byte sequence cut short, a code point above
             // U+10FFFF and a surrogate.
             s.devices = {Named("\xC0\x80\xE2\x82\xF4\x90\x80\x80\xED\xA0\x80"), sim::Device{}};
         }},
        {"long-name",
         [](auto& s) {
             // With its type byte the name structure has length 241, which still fits the single
             // length byte.
             s.devices = {Named(std::string(240, 'N')), sim::Device{}};
         }},
        {"raw-response-data",
         [](auto& s) {
             sim::Device device;
             // The length byte says 0 although a type and letters follow it.
             device.responseData = std::vector<std::uint8_t>{0x00, 0x09, 'R', 'V'};
             s.devices = {device, sim::Device{}};
         }},
    };
    for (const auto& seed : scans) {
        sim::Scenario scenario;
        scenario.scanTime = 100ms;
        seed.knob(scenario);
        sim::MemoryLink adapter(scenario);
        RecordingStream stream(adapter);
        SilentView view;
        UpdateState state;
        UpdateStages stages(stream, view, state, Options(image), {});
        // The adapter has to be initialised before it scans, but a discovery seed must open with
        // the answers to the scan, so the initialisation is left out of it.
        stream.recording = false;
        stages.InitAdapter();
        stream.recording = true;
        stages.DiscoverDevice();
        Save(folder, std::string("scan-") + seed.name, kDiscoveryMode, stream.read);
    }
    return 0;
}
