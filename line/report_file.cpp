#include "line/report_file.h"

#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "line/flush_to_disk.h"
#include "link/utf8_system.h"
#include "update/device_address.h"

namespace orla::line {
namespace {

constexpr char kHeader[] = "time,address,image_crc16_arc,outcome,seconds,attempts,adapter\n";
// Every header line, of this version or an earlier one, starts so.
constexpr char kHeaderStart[] = "time,";

// The last header line of a report, with its line end; empty when it has none.
std::string LastHeader(std::FILE* file) {
    std::string header;
    std::string line;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        line += static_cast<char>(c);
        if (c != '\n') continue;
        if (line.starts_with(kHeaderStart)) header = line;
        line.clear();
    }
    return header;
}

// The fields of one CSV line, without its line end; quoted fields unquoted.
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else if (c != '\r' && c != '\n') {
            fields.back() += c;
        }
    }
    return fields;
}

// Where each column the done accessories are read from stands under one header line.
struct DoneColumns {
    std::size_t time = 0;
    std::size_t address = 0;
    std::size_t imageCrc = 0;
    std::size_t outcome = 0;
    bool complete = false;
};

DoneColumns ColumnsOf(const std::vector<std::string>& header) {
    DoneColumns columns;
    int found = 0;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        std::size_t* column = name == "time"              ? &columns.time
                              : name == "address"         ? &columns.address
                              : name == "image_crc16_arc" ? &columns.imageCrc
                              : name == "outcome"         ? &columns.outcome
                                                          : nullptr;
        if (column == nullptr) continue;
        *column = i;
        ++found;
    }
    columns.complete = found == 4;
    return columns;
}

// A port is named by the user and may hold a comma or a quote; quoted, it stays one field.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // gmtime's result is shared by every thread; the adapters' sessions format times at once.
    static std::mutex gmtimeMutex;
    const std::lock_guard lock(gmtimeMutex);
    const std::tm* utc = std::gmtime(&seconds);
    char text[32] = {};
    if (utc != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    return text;
}

bool ReportFile::Open(const std::string& name) {
    path = name;
    file = OpenPath(name, "a+b");
    if (!file) return false;
    std::rewind(file.get());
    const std::string header = LastHeader(file.get());
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    // A report begun by an earlier version gets the header of the lines that follow it.
    if (header == kHeader) return true;
    return std::fputs(kHeader, file.get()) >= 0 && FlushToDisk(file.get());
}

bool ReportFile::ReadUpdated(std::uint16_t imageCrc,
                             std::map<hci::DeviceAddress, std::string>& updated) {
    const std::lock_guard lock(mutex);
    std::FILE* report = file.get();
    if (std::fseek(report, readTo, SEEK_SET) != 0) return false;
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", imageCrc);
    DoneColumns columns = ColumnsOf(headerRead);
    std::string line;
    for (int c; (c = std::fgetc(report)) != EOF;) {
        line += static_cast<char>(c);
        if (c != '\n') continue;
        // Only whole lines count as read: one another process is still writing is read next time.
        readTo += static_cast<long>(line.size());
        auto fields = CsvFields(line);
        line.clear();
        if (fields.front() == "time") {
            headerRead = std::move(fields);
            columns = ColumnsOf(headerRead);
            continue;
        }
        if (!columns.complete || fields.size() <= columns.outcome ||
            fields.size() <= columns.imageCrc || fields.size() <= columns.address ||
            fields[columns.outcome] != "success" || fields[columns.imageCrc] != crc) {
            continue;
        }
        if (const auto address = ParseAddress(fields[columns.address])) {
            updated[*address] = fields[columns.time];
        }
    }
    const bool read = !std::ferror(report);
    const int error = errno;
    std::fseek(report, 0, SEEK_END);
    errno = error;
    return read;
}

bool ReportFile::Append(std::chrono::system_clock::time_point began, const std::string& address,
                        std::uint16_t imageCrc, const std::string& outcome, double seconds,
                        int attempts, const std::string& adapter) {
    const std::string time = IsoTime(began);
    const std::lock_guard lock(mutex);
    const int written =
        std::fprintf(file.get(), "%s,%s,0x%04X,%s,%.1f,%d,%s\n", time.c_str(), address.c_str(),
                     imageCrc, outcome.c_str(), seconds, attempts, CsvField(adapter).c_str());
    return written > 0 && FlushToDisk(file.get());
}

}  // namespace orla::line
