/*
 * Turns the command line into an Options value through two tables that map an option's name to the
 * code that stores it: one for options with a value, one for plain flags. The handlers write into
 * the Options by reference, and the small parsers below them report bad text by returning false.
 * ParseOptions turns the first failure into an error text and no result, so a handler may leave a
 * half-filled entry behind. The conveyor is built last, once the device list is complete.
 */
#include "sim/options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "link/shown_argument.h"

namespace orla::sim {

namespace {

using Handler = std::function<bool(std::string_view)>;

// Returns at least one part, so callers may read parts[0] unchecked. Empty fields are kept: "a::b"
// gives "a", "" and "b". The parts are views into the caller's text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Decimal, or hexadecimal after 0x.
template <typename T>
bool Number(std::string_view text, T& out) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    // Parsed into a wide type first, so that the check below can refuse what T cannot hold: for an
    // 8-bit unsigned T, 0xFF gives 255 but 256 fails. Text left over after the digits fails too,
    // and out changes only on success.
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        return false;
    out = static_cast<T>(value);
    return true;
}

bool Occurrence(std::string_view text, int& out) {
    return Number(text, out) && out >= 0;
}

bool Decimal(std::string_view text, double& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars also reads inf and nan, which isfinite turns away.
    return !text.empty() && error == std::errc{} && end == text.data() + text.size() &&
           std::isfinite(out);
}

bool Seconds(std::string_view text, std::chrono::milliseconds& out) {
    double seconds = 0;
    if (!Decimal(text, seconds) || seconds < 0) return false;
    // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0126 s becomes 13.1 and is
    // cut to 13.
    out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
    return true;
}

// Empty text passes and gives no bytes. Both characters of a pair must be digits, so a 0x prefix
// fails: its pair stops parsing at the x.
bool Hex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t byte = 0;
        const auto pair = text.substr(i, 2);
        const auto [end, error] = std::from_chars(pair.data(), pair.data() + 2, byte, 16);
        if (error != std::errc{} || end != pair.data() + 2) return false;
        out.push_back(byte);
    }
    return true;
}

// Written most significant byte first, as people write addresses; kept as it travels.
bool ParseAddress(std::string_view text, Address& out) {
    const auto parts = Split(text, ':');
    std::vector<std::uint8_t> bytes;
    if (parts.size() != out.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The length is tested here because Hex accepts empty text, which would leave no bytes[0]
        // to read.
        if (parts[i].size() != 2 || !Hex(parts[i], bytes)) return false;
        // The first part lands in the last element: of six parts 01:02:03:04:05:06, 01 goes to
        // out[5] and 06 to out[0].
        out[out.size() - 1 - i] = bytes[0];
    }
    return true;
}

// key=value pairs separated by commas, each handled by its own parser.
bool KeyValues(std::string_view text, const std::map<std::string_view, Handler>& keys) {
    // Empty text or a trailing comma yields an item without an equals sign, which fails. A
    // repeated key runs its handler again, and a value cannot contain a comma.
    for (const auto item : Split(text, ',')) {
        const auto equals = item.find('=');
        const auto key = keys.find(item.substr(0, equals));
        // The missing sign must be ruled out before the handler runs: npos + 1 wraps to 0 and
        // would pass the whole item as the value.
        if (equals == std::string_view::npos || key == keys.end() ||
            !key->second(item.substr(equals + 1)))
            return false;
    }
    return true;
}

// Keys left out keep the device's current values. For leave and data, emplace makes the field
// present before its value is parsed, so an empty data= gives response data of no bytes rather
// than none at all.
bool ParseDevice(std::string_view text, Device& device) {
    return KeyValues(text,
                     {
                         {"name", [&](auto v) { return device.name = v, true; }},
                         {"address", [&](auto v) { return ParseAddress(v, device.address); }},
                         {"address-type", [&](auto v) { return Number(v, device.addressType); }},
                         {"advert-type", [&](auto v) { return Number(v, device.advertType); }},
                         {"response-type", [&](auto v) { return Number(v, device.responseType); }},
                         {"rssi", [&](auto v) { return Number(v, device.rssi); }},
                         {"delay", [&](auto v) { return Seconds(v, device.delay); }},
                         {"arrive", [&](auto v) { return Seconds(v, device.arrive); }},
                         {"leave", [&](auto v) { return Seconds(v, device.leave.emplace()); }},
                         {"data", [&](auto v) { return Hex(v, device.responseData.emplace()); }},
                     });
}

// Keys left out keep their values, so repeating --control or --data changes only the fields named
// again.
bool ParseCharacteristic(std::string_view text, Characteristic& characteristic) {
    const std::map<std::string_view, Lookup> lookups{
        {"found", Lookup::Found}, {"missing", Lookup::NotFound}, {"error", Lookup::ErrorRsp}};
    return KeyValues(text, {
                               {"handle", [&](auto v) { return Number(v, characteristic.handle); }},
                               {"responses",
                                [&](auto v) {
                                    return Number(v, characteristic.responses) &&
                                           characteristic.responses > 0;
                                }},
                               {"lookup",
                                [&](auto v) {
                                    const auto found = lookups.find(v);
                                    return found != lookups.end() &&
                                           (characteristic.lookup = found->second, true);
                                }},
                           });
}

// EVENT:N, the start of every event knob's value.
bool ParseMatch(const std::vector<std::string_view>& parts, EventMatch& match) {
    // The size test comes first to protect parts[1]. Further fields are left to the caller, which
    // limits their number.
    return parts.size() >= 2 && Number(parts[0], match.opcode) &&
           Occurrence(parts[1], match.occurrence);
}

// The last device given comes first on the conveyor; each that follows it has the next
// address and comes into range once the one before it took the finish command.
void LoadConveyor(std::vector<Device>& devices, int more) {
    if (more == 0 || devices.empty()) return;
    // Set before the copies are made, so each device added below inherits it, the final one
    // included.
    devices.back().leavesOnFinish = true;
    for (int i = 0; i < more; ++i) {
        Device next = devices.back();
        // The index of the device before it: with two devices and more = 2, the new ones land at 2
        // and 3 with after set to 1 and 2.
        next.after = devices.size() - 1;
        // The address travels least significant byte first.
        for (std::uint8_t& byte : next.address) {
            // A byte that wraps to 0 carries into the next one: FF 01 becomes 00 02.
            if (++byte != 0) break;
        }
        devices.push_back(next);
    }
}

// The handlers hold references to the arguments, which must stay alive and in place while the map
// is used. A handler returns false for a value it refuses. Knobs kept in a list append an entry on
// each use, so they can be repeated.
std::map<std::string_view, Handler> ValueOptions(Options& options, bool& devicesGiven,
                                                 int& conveyor) {
    Scenario& s = options.scenario;
    return {
        {"--device",
         [&](auto v) {
             // The first --device replaces the devices the scenario starts with; later ones add to
             // the list.
             if (!devicesGiven) s.devices.clear();
             devicesGiven = true;
             return ParseDevice(v, s.devices.emplace_back());
         }},
        {"--conveyor", [&](auto v) { return Number(v, conveyor) && conveyor >= 0; }},
        {"--scan-time", [&](auto v) { return Seconds(v, s.scanTime); }},
        {"--discovery-status", [&](auto v) { return Number(v, s.discoveryDoneStatus.emplace()); }},
        {"--init-status", [&](auto v) { return Number(v, s.initDoneStatus); }},
        {"--link-status", [&](auto v) { return Number(v, s.linkStatus); }},
        {"--conn-handle", [&](auto v) { return Number(v, s.connHandle); }},
        {"--control", [&](auto v) { return ParseCharacteristic(v, s.control); }},
        {"--data", [&](auto v) { return ParseCharacteristic(v, s.data); }},
        {"--checksum",
         [&](auto v) {
             const std::map<std::string_view, ChecksumMode> modes{{"crc", ChecksumMode::Crc16Arc},
                                                                  {"sum", ChecksumMode::ByteSum},
                                                                  {"wrong", ChecksumMode::Wrong}};
             const auto found = modes.find(v);
             return found != modes.end() && (s.checksum = found->second, true);
         }},
        {"--read-status", [&](auto v) { return Number(v, s.readStatus); }},
        {"--status",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.statusOverrides.emplace_back();
             // All three fields are required: 0xFE04:0:0x10 gives opcode 0xFE04, occurrence 0 and
             // status 0x10.
             return parts.size() == 3 && Number(parts[0], item.opcode) &&
                    Occurrence(parts[1], item.occurrence) && Number(parts[2], item.status);
         }},
        {"--lose",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.lostCommands.emplace_back();
             return parts.size() == 2 && Number(parts[0], item.opcode) &&
                    Occurrence(parts[1], item.occurrence);
         }},
        {"--refuse-block",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.refusedBlocks.emplace_back();
             // Without a second field the entry keeps its default status.
             return parts.size() <= 2 && Occurrence(parts[0], item.occurrence) &&
                    (parts.size() == 1 || Number(parts[1], item.status));
         }},
        {"--busy-rate",
         [&](auto v) { return Decimal(v, s.busyRate) && s.busyRate >= 0 && s.busyRate <= 1; }},
        {"--seed", [&](auto v) { return Number(v, s.seed); }},
        {"--drop-link",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.blockDrops.emplace_back();
             // Blocks count from 1, so 0 is refused. A value of 5:8 sets block 5 and reason 8,
             // while 5 alone keeps the default reason.
             return parts.size() <= 2 && Number(parts[0], item.block) && item.block > 0 &&
                    (parts.size() == 1 || Number(parts[1], item.reason));
         }},
        {"--drop-link-at",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.timedDrops.emplace_back();
             return parts.size() <= 2 && Seconds(parts[0], item.afterLink) &&
                    (parts.size() == 1 || Number(parts[1], item.reason));
         }},
        {"--truncate",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.truncations.emplace_back();
             // ParseMatch has already refused fewer than two parts, so parts[2] exists whenever
             // the count is not 2.
             return parts.size() <= 3 && ParseMatch(parts, item.event) &&
                    (parts.size() == 2 || (Number(parts[2], item.missing) && item.missing > 0));
         }},
        {"--garbage",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.garbage.emplace_back();
             // An empty third field, as in 0x0601:0:, passes as well and leaves the entry with no
             // bytes.
             return parts.size() <= 3 && ParseMatch(parts, item.event) &&
                    (parts.size() == 2 || Hex(parts[2], item.bytes));
         }},
        {"--interleave",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.interleaves.emplace_back();
             // With notification, or without a third field, the kind stays at its default.
             if (parts.size() == 3 && parts[2] == "status") item.kind = StrayKind::ForeignStatus;
             return ParseMatch(parts, item.event) &&
                    (parts.size() == 2 ||
                     (parts.size() == 3 && (parts[2] == "status" || parts[2] == "notification")));
         }},
        {"--late",
         [&](auto v) {
             const auto parts = Split(v, ':');
             auto& item = s.lateEvents.emplace_back();
             return parts.size() == 3 && ParseMatch(parts, item.event) &&
                    Seconds(parts[2], item.by);
         }},
        {"--silent-from", [&](auto v) { return Occurrence(v, s.silentFromCommand); }},
        {"--vanish-at", [&](auto v) { return Occurrence(v, s.vanishAtCommand); }},
        {"--summary", [&](auto v) { return options.summaryPath = v, !v.empty(); }},
    };
}

// Flags act in command line order, which matters for --no-devices: it empties the list as it
// stands, and a --device after it still adds one.
std::map<std::string_view, std::function<void()>> FlagOptions(Options& options) {
    Scenario& s = options.scenario;
    return {
        {"--help", [&] { options.help = true; }},
        {"--version", [&] { options.version = true; }},
        {"--once", [&] { options.once = true; }},
        {"--uart", [&] { s.uart = true; }},
        {"--link-role", [&] { s.linkRoleByte = true; }},
        {"--scan-ends-before-cancel", [&] { s.scanEndsBeforeCancel = true; }},
        {"--no-devices", [&] { s.devices.clear(); }},
    };
}

}  // namespace

// Works from left to right and stops at the first error. Help and version only set a field, so a
// mistake elsewhere on the line still fails.
std::optional<Options> ParseOptions(std::span<const std::string_view> args, std::string& error) {
    Options options;
    bool devicesGiven = false;
    int conveyor = 0;
    const auto values = ValueOptions(options, devicesGiven, conveyor);
    const auto flags = FlagOptions(options);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Only the first equals sign splits, so --device=name=A,rssi=-60 hands on name=A,rssi=-60
        // whole.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        // A flag given a value, such as --once=1, falls through and is reported as an unknown
        // option.
        if (const auto flag = flags.find(name); flag != flags.end() && !value) {
            flag->second();
            continue;
        }
        const auto option = values.find(name);
        if (option == values.end()) {
            error = "unknown option " + WithoutPasswords(args[i]);
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like: in --seed --once, the seed's value is
        // --once, which fails. An empty value after an equals sign counts as given.
        if (!value && i + 1 < args.size()) value = args[++i];
        if (!value || !option->second(*value)) {
            error =
                "bad value for " + std::string(name) + ": " + WithoutPasswords(value.value_or(""));
            return std::nullopt;
        }
    }
    // Done after the loop, so that --conveyor works wherever it stands among the --device options.
    LoadConveyor(options.scenario.devices, conveyor);
    return options;
}

}  // namespace orla::sim
