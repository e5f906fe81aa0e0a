// A plant's stations on one record, without radios: each station is the line memory orla-cli's
// workers use (DatabaseMemory over a machine side that refuses nothing), and updates a new
// accessory every period: it claims it, notes its progress as the blocks go, and finishes it
// with a success row. The stations start spread over one period. Prints what the record added to
// each accessory (claim and row), median, 99th percentile and largest, over all stations.
//
//   orla-plant --record URL --stations N --seconds T [--every S] [--spool FOLDER]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/database_memory.h"
#include "update/device_address.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kImageCrc = 0x5A5A;
// Blocks of the image, and how often a station notes how far it is (its publisher writes the
// figure to the claim every 2 s, as orla-cli's does).
constexpr int kBlocks = 7428;
constexpr auto kNoteEvery = 100ms;
// Of each period, the part an update lasts; the rest is the technician changing accessories.
constexpr double kUpdating = 0.9;

// Stands in for the machine-wide memory: each empty optional lets the caller go on, so only the
// database side can pass an accessory over or report a problem.
class MachineSide : public orla::line::MachineMemory {
  public:
    std::optional<orla::line::PassOver> Claim(const orla::hci::DeviceAddress&) override {
        return std::nullopt;
    }
    std::optional<std::string> Finish(const orla::line::UpdateRecord&) override {
        return std::nullopt;
    }
    void LetGo(const orla::hci::DeviceAddress&) override {}
};

// The memory is built from the machine side, so machine must stay declared first: members are
// constructed in that order and destroyed in reverse.
struct Station {
    // The callback copies name because the caller passes a temporary string that is gone once
    // construction ends.
    Station(const std::string& url, const std::string& name, const std::string& spool)
        : memory(machine, {url, name, kImageCrc, spool}, [name](const std::string& line) {
              std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
          }) {}
    MachineSide machine;
    orla::line::DatabaseMemory memory;
};

// Shared by all station threads, which take the mutex for every change. main reads it without the
// lock, but only after they have been joined.
struct Figures {
    std::mutex mutex;
    std::vector<double> added;
    int passedOver = 0;
    int problems = 0;
};

// Plays one station until end. The end is tested only before an update begins, so one already due
// runs to its finish and the run can outlast the requested seconds.
void Run(Station& station, int number, int stations, std::chrono::duration<double> every,
         Clock::time_point end, Figures& figures) {
    const auto updating = std::chrono::duration_cast<Clock::duration>(every * kUpdating);
    // Offsets the first update by the station's share of a period: number 3 of 10 stations at 85 s
    // begins after 25.5 s.
    auto next =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(every * number / stations);
    for (std::uint16_t count = 0; next < end; ++count) {
        std::this_thread::sleep_until(next);
        // Counted from the schedule rather than from now, so slow calls don't make the pace drift.
        // Doing it before the claim also makes a passed-over accessory cost a whole period.
        next += std::chrono::duration_cast<Clock::duration>(every);
        // Count and station number each fill two bytes, low byte first, so stations don't claim
        // each other's accessories: station 300 at count 5 gives 05 00 2C 01 F1 A0. Addresses
        // repeat after 65536 counts, and from one run to the next.
        const orla::hci::DeviceAddress address{static_cast<std::uint8_t>(count & 0xFF),
                                               static_cast<std::uint8_t>(count >> 8),
                                               static_cast<std::uint8_t>(number & 0xFF),
                                               static_cast<std::uint8_t>(number >> 8),
                                               0xF1,
                                               0xA0};
        const auto began = Clock::now();
        const auto passOver = station.memory.Claim(address);
        const auto claimed = Clock::now();
        if (passOver) {
            const std::lock_guard lock(figures.mutex);
            ++figures.passedOver;
            continue;
        }
        for (auto at = claimed; at < claimed + updating; at += kNoteEvery) {
            // Multiplies before dividing, since these are whole clock ticks and the bare ratio
            // would be 0. With 76.5 s of updating, 38.2 s in gives block 3709. The loop stops
            // short of updating, so kBlocks itself is never noted.
            const auto done = (at - claimed) * kBlocks / updating;
            station.memory.Progress(address, "/dev/ttyACM0", static_cast<int>(done), kBlocks);
            std::this_thread::sleep_until(at + kNoteEvery);
        }
        const orla::line::UpdateRecord record{std::chrono::system_clock::now(),
                                              orla::AddressText(address),
                                              kImageCrc,
                                              "success",
                                              std::chrono::duration<double>(updating).count(),
                                              1,
                                              "/dev/ttyACM0",
                                              ""};
        // A second pair of times around Finish keeps the progress notes and the simulated update
        // out of the sum.
        const auto finishing = Clock::now();
        const auto problem = station.memory.Finish(record);
        const auto finished = Clock::now();
        // Locked only after the last time is taken, so waiting for other stations doesn't count.
        // An update whose row had a problem still adds its time.
        const std::lock_guard lock(figures.mutex);
        if (problem) ++figures.problems;
        figures.added.push_back(
            std::chrono::duration<double, std::milli>((claimed - began) + (finished - finishing))
                .count());
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: orla-plant --record URL --stations N --seconds T [--every S] "
                 "[--spool FOLDER]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url, spool;
    int stations = 0;
    double seconds = 0, every = 85;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--record") {
            url = value;
        } else if (option == "--stations") {
            stations = std::atoi(value.c_str());
        } else if (option == "--seconds") {
            seconds = std::atof(value.c_str());
        } else if (option == "--every") {
            every = std::atof(value.c_str());
        } else if (option == "--spool") {
            spool = value;
        } else {
            return Usage();
        }
    }
    // The program name plus whole pairs makes argc odd; an even count means an option lacks its
    // value, which the loop above skips. Text that isn't a number reads as 0 and is refused here
    // too.
    if (argc % 2 == 0 || url.empty() || stations <= 0 || seconds <= 0 || every <= 0) return Usage();
    if (spool.empty()) {
        std::string why;
        spool = orla::line::RecordSpool::Folder(why);
        if (spool.empty()) {
            std::fprintf(stderr, "orla-plant: %s\n", why.c_str());
            return 73;
        }
    }

    // Held by pointer so that each Station stays at one address while the vector grows.
    std::vector<std::unique_ptr<Station>> plant;
    for (int k = 1; k <= stations; ++k) {
        plant.push_back(std::make_unique<Station>(url, "plant-pc" + std::to_string(k), spool));
        std::string why;
        // Every station is opened before the clock starts, so opening takes nothing from the
        // measured run; one that isn't Ready ends the program.
        const auto start = plant.back()->memory.Open(why);
        if (start != orla::line::DatabaseMemory::Start::Ready) {
            std::fprintf(stderr, "orla-plant: station %d did not start: %s\n", k,
                         why.empty() ? "the record is away" : why.c_str());
            return 73;
        }
    }
    std::fprintf(stderr, "orla-plant: %d stations started\n", stations);

    Figures figures;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    {
        // The inner block matters: leaving it destroys the jthreads, which joins them, so the
        // figures below are complete.
        std::vector<std::jthread> running;
        for (int k = 0; k < stations; ++k) {
            // k is copied because the loop changes it while threads start. It counts from 0 here,
            // so plant-pc1 runs as number 0.
            running.emplace_back([&, k] {
                Run(*plant[static_cast<std::size_t>(k)], k, stations,
                    std::chrono::duration<double>(every), end, figures);
            });
        }
    }
    std::vector<double> added = figures.added;
    std::sort(added.begin(), added.end());
    if (added.empty()) {
        std::printf("plant: %d stations, no accessory updated\n", stations);
        return 1;
    }
    // Takes the sorted value at share times the count, rounded down and kept in range: of 200
    // values, 0.99 picks index 198, the second largest. With 100 or fewer it is the largest
    // itself.
    const auto at = [&](double share) {
        return added[std::min(added.size() - 1,
                              static_cast<std::size_t>(share * static_cast<double>(added.size())))];
    };
    std::printf(
        "plant: %d stations, %zu updates: the record added %.1f ms median, %.1f ms at "
        "the 99th percentile, %.1f ms at most; %d passed over, %d rows not kept\n",
        stations, added.size(), at(0.5), at(0.99), added.back(), figures.passedOver,
        figures.problems);
    plant.clear();
    return 0;
}
