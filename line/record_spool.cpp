#include "line/record_spool.h"

#include <charconv>
#include <cstdio>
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

// The spool's file name: the station's name with all but plain bytes as %XX.
std::string FileName(const std::string& station) {
    return "record-spool-" + Encoded(station) + ".txt";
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
    return file && file->Append(SpoolLine(row), error);
}

std::optional<int> RecordSpool::Send(const std::function<bool(const RecordRow&)>& send,
                                     std::string& error) {
    auto file = LockedFile::Open(path, error);
    std::string text;
    if (!file || !file->ReadAll(text, error)) return std::nullopt;
    int sent = 0;
    for (std::size_t from = 0; from < text.size();) {
        auto end = text.find('\n', from);
        end = end == std::string::npos ? text.size() : end + 1;
        const auto row = ParseSpoolLine(std::string_view(text).substr(from, end - from));
        from = end;
        // The torn end of a station that died as it wrote holds no whole row.
        if (!row) continue;
        if (!send(*row)) return sent;
        ++sent;
    }
    if (!text.empty() && !file->Clear(error)) return std::nullopt;
    return sent;
}

}  // namespace orla::line
