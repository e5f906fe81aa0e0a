// Every committed input of one fuzzer, replayed: its seeds (for the receiver, real event sequences
// of whole runs and of each failure; for firmware files, pieces of the sample images) and every
// input that once broke a promise. An input that breaks one now aborts this test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace orla {
namespace {

std::vector<std::filesystem::path> Inputs(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

TEST(ORLA_FUZZER, EveryCommittedInputKeepsEveryPromise) {
    const auto seeds = Inputs(ORLA_FUZZ_CORPUS);
    EXPECT_FALSE(seeds.empty());
    auto inputs = seeds;
    const auto found = Inputs(ORLA_FUZZ_CRASHES);
    inputs.insert(inputs.end(), found.begin(), found.end());
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                              std::istreambuf_iterator<char>()};
        SCOPED_TRACE(path.filename().string());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
}

}  // namespace
}  // namespace orla
