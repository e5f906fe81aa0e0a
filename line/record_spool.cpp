#include "line/record_spool.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "line/locked_file.h"

namespace orla::line {
namespace {

// Leads every line, so that a spool of another layout is never misread. A spool left by the
// release before, whose rows have no signer, is still sent.
constexpr std::string_view kLineTag = "orla-row-2";
constexpr std::size_t kFieldCount = 11;
constexpr std::string_view kUnsignedLineTag = "orla-row-1";
constexpr std::size_t kUnsignedFieldCount = 10;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool Plain(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == ':' || c == '_';
}

// A field holds any bytes: all but the plain ones as %XX, an empty one as "-", so that fields
// are separated by spaces and a line ends at its first line end.
std::string Encoded(std::string_view text) {
    if (text.empty()) return "-";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (Plain(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0xF];
        }
    }
    return encoded;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Decoded(std::string_view field) {
    if (field == "-") return std::string();
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            if (!Plain(static_cast<unsigned char>(field[i]))) return std::nullopt;
            text += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = HexValue(field[i + 1]);
        const int low = HexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// How many bytes of the station's name the spool's file name shows, and the hash that tells
// names apart that share those (FNV-1a, 64 bits): names stay short of any file system's bound.
constexpr std::size_t kNameShown = 24;
constexpr std::uint64_t kHashBasis = 0xCBF29CE484222325;
constexpr std::uint64_t kHashPrime = 0x100000001B3;

// Bytes that mean the same on every file system, and nothing to a path.
bool Portable(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// "record-spool-line1-pc2-3f2a9c0e1b7d4455.txt": the station's portable bytes, then the hash
// of its whole name.
std::string FileName(const std::string& station) {
    std::string shown;
    for (std::size_t i = 0; i < station.size() && i < kNameShown; ++i) {
        if (Portable(static_cast<unsigned char>(station[i]))) shown += station[i];
    }
    std::uint64_t hash = kHashBasis;
    for (const char c : station)
        hash = (hash ^ static_cast<unsigned char>(c)) * kHashPrime;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return "record-spool-" + (shown.empty() ? std::string() : shown + "-") + hex + ".txt";
}

// The lines of the spool, each with its line end; a torn last one gets one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from < text.size();) {
        const auto end = text.find('\n', from);
        lines.push_back(end == std::string::npos ? text.substr(from) + "\n"
                                                 : text.substr(from, end + 1 - from));
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace

std::string SpoolLine(const RecordRow& row) {
    const auto& record = row.record;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(record.began.time_since_epoch())
            .count();
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%u %.3f %d", static_cast<unsigned>(record.imageCrc),
                  record.seconds, record.attempts);
    return std::string(kLineTag) + " " + Encoded(row.id) + " " + std::to_string(micros) + " " +
           Encoded(row.station) + " " + Encoded(record.adapter) + " " + Encoded(record.address) +
           " " + Encoded(record.outcome) + " " + numbers + " " + Encoded(record.signedBy) + "\n";
}

std::optional<RecordRow> ParseSpoolLine(std::string_view line) {
    if (!line.ends_with('\n')) return std::nullopt;
    line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto space = line.find(' ', from);
        fields.push_back(line.substr(from, space - from));
        if (space == std::string_view::npos) break;
        from = space + 1;
    }
    const bool older = fields.size() == kUnsignedFieldCount && fields[0] == kUnsignedLineTag;
    if (!older && (fields.size() != kFieldCount || fields[0] != kLineTag)) return std::nullopt;
    RecordRow row;
    auto& record = row.record;
    std::int64_t micros = 0;
    unsigned crc = 0;
    const auto id = Decoded(fields[1]);
    const auto station = Decoded(fields[3]);
    const auto adapter = Decoded(fields[4]);
    const auto address = Decoded(fields[5]);
    const auto outcome = Decoded(fields[6]);
    const auto signedBy = older ? std::optional<std::string>("") : Decoded(fields[10]);
    if (!id || !station || !adapter || !address || !outcome || !signedBy ||
        !ParseNumber(fields[2], micros) || !ParseNumber(fields[7], crc) || crc > 0xFFFF ||
        !ParseNumber(fields[9], record.attempts)) {
        return std::nullopt;
    }
    // from_chars for double is missing from some of the standard libraries built here.
    char* end = nullptr;
    const std::string seconds(fields[8]);
    record.seconds = std::strtod(seconds.c_str(), &end);
    if (seconds.empty() || end != seconds.c_str() + seconds.size()) return std::nullopt;
    row.id = *id;
    row.station = *station;
    record.adapter = *adapter;
    record.address = *address;
    record.outcome = *outcome;
    record.signedBy = *signedBy;
    record.imageCrc = static_cast<std::uint16_t>(crc);
    record.began = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(micros)));
    return row;
}

std::string RecordSpool::Folder(std::string& error) {
    return UserDataFolder(error);
}

RecordSpool::RecordSpool(const std::string& folder, const std::string& station)
    : path(folder + kPathSeparator + FileName(station)) {}

bool RecordSpool::Append(const RecordRow& row, std::string& error) {
    auto file = LockedFile::Open(path, error);
    bool open = false;
    // A row written after a torn end starts a line of its own, so that the two are not read
    // as one line that holds neither.
    return file && file->LastLineOpen(open, error) && (!open || file->Append("\n", error)) &&
           file->Append(SpoolLine(row), error);
}

std::optional<SpoolSending> RecordSpool::Send(const SpoolSender& send, std::string& error) {
    std::string text;
    {
        auto file = LockedFile::Open(path, error);
        if (!file || !file->ReadAll(text, error)) return std::nullopt;
    }
    SpoolSending sending;
    std::set<std::string> stored;
    std::vector<std::string> lines;
    std::vector<RecordRow> rows;
    const auto sendBatch = [&] {
        if (rows.empty() || sending.away) return;
        const std::vector<Verdict> verdicts = send(rows);
        for (std::size_t i = 0; i < rows.size() && !sending.away; ++i) {
            const Verdict verdict = i < verdicts.size() ? verdicts[i] : Verdict::Away;
            sending.away = verdict == Verdict::Away;
            if (verdict == Verdict::Refused) ++sending.refused;
            if (verdict == Verdict::Done) {
                ++sending.stored;
                stored.insert(lines[i]);
            }
        }
        lines.clear();
        rows.clear();
    };
    int number = 0;
    for (const std::string& line : Lines(text)) {
        ++number;
        auto row = ParseSpoolLine(line);
        if (!row) {
            sending.unreadable.emplace_back(number, line);
            continue;
        }
        lines.push_back(line);
        rows.push_back(std::move(*row));
        if (rows.size() == kSpoolBatch) sendBatch();
    }
    sendBatch();
    if (stored.empty()) return sending;

    // The spool as it is now, less the rows stored: those appended meanwhile stay.
    auto file = LockedFile::Open(path, error);
    if (!file || !file->ReadAll(text, error)) return std::nullopt;
    std::string kept;
    for (const std::string& line : Lines(text)) {
        if (!stored.contains(line)) kept += line;
    }
    if (kept != text && !file->Rewrite(kept, error)) return std::nullopt;
    return sending;
}

std::optional<std::pair<int, int>> RecordSpool::Kept(std::string& error) const {
    auto file = LockedFile::Open(path, error);
    std::string text;
    if (!file || !file->ReadAll(text, error)) return std::nullopt;
    std::pair<int, int> kept;
    for (const std::string& line : Lines(text))
        ++(ParseSpoolLine(line) ? kept.first : kept.second);
    return kept;
}

}  // namespace orla::line
