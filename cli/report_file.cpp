#include "cli/report_file.h"

#include <ctime>
#include <mutex>

#include "cli/console.h"

namespace orla::cli {
namespace {

constexpr char kHeader[] = "time,address,image_crc16_arc,outcome,seconds,adapter\n";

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
    file.reset(std::fopen(name.c_str(), "ab"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    if (size < 0) return false;
    if (size > 0) return true;
    return std::fputs(kHeader, file.get()) >= 0 && FlushToDisk(file.get());
}

bool ReportFile::Append(std::chrono::system_clock::time_point began, const std::string& address,
                        std::uint16_t imageCrc, const std::string& outcome, double seconds,
                        const std::string& adapter) {
    const std::string time = IsoTime(began);
    const std::lock_guard lock(mutex);
    const int written =
        std::fprintf(file.get(), "%s,%s,0x%04X,%s,%.1f,%s\n", time.c_str(), address.c_str(),
                     imageCrc, outcome.c_str(), seconds, CsvField(adapter).c_str());
    return written > 0 && FlushToDisk(file.get());
}

}  // namespace orla::cli
