#include "cli/btsnoop.h"

#include <array>
#include <chrono>

#include "link/utf8_system.h"

namespace orla {
namespace {

constexpr std::array<char, 8> kMagic{'b', 't', 's', 'n', 'o', 'o', 'p', '\0'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kDatalinkH4 = 1002;
// Record flags: bit 0 set for a packet received, bit 1 set for a command or an event.
constexpr std::uint32_t kFlagReceived = 0x01;
constexpr std::uint32_t kFlagCommandOrEvent = 0x02;
// Timestamps count microseconds from midnight, 1 January of year 0.
constexpr std::uint64_t kEpochOffsetMicros = 0x00DCDDB30F2F8000ULL;

template <typename T>
void WriteBigEndian(std::ofstream& out, T value) {
    std::array<char, sizeof(T)> bytes{};
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[sizeof(T) - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    out.write(bytes.data(), bytes.size());
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

BtsnoopWriter::BtsnoopWriter(const std::string& path)
    : file(SystemPath(path), std::ios::binary | std::ios::trunc) {
    if (!file) return;
    file.write(kMagic.data(), kMagic.size());
    WriteBigEndian(file, kVersion);
    WriteBigEndian(file, kDatalinkH4);
    file.flush();
}

void BtsnoopWriter::Record(hci::Direction direction, std::span<const std::uint8_t> packet) {
    const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const auto length = static_cast<std::uint32_t>(packet.size());
    WriteBigEndian(file, length);  // original length
    WriteBigEndian(file, length);  // included length
    WriteBigEndian(
        file, kFlagCommandOrEvent | (direction == hci::Direction::Received ? kFlagReceived : 0u));
    WriteBigEndian(file, std::uint32_t{0});  // cumulative drops
    WriteBigEndian(file, static_cast<std::uint64_t>(sinceUnixEpoch.count()) + kEpochOffsetMicros);
    file.write(reinterpret_cast<const char*>(packet.data()), static_cast<long>(packet.size()));
    // Flushed per packet, so that the log is complete up to a crash or an unplugged adapter.
    file.flush();
}

std::string AdapterLogPath(const std::string& file, const std::string& port) {
    const std::string name = BaseName(port);
    const auto nameStart = file.size() - BaseName(file).size();
    const auto dot = file.rfind('.');
    // A dot that starts the file's name ("logs/.btsnoop") is no extension.
    if (dot == std::string::npos || dot <= nameStart) return file + "." + name;
    return file.substr(0, dot) + "." + name + file.substr(dot);
}

}  // namespace orla
