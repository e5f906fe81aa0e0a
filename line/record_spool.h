// The rows a station could not send to the line's database, or that it refused, kept in a file
// of the user's own until they are stored: one line per row, appended and on the disk before
// the next run starts; sent in order and in batches, the file's lock held only to read it and
// to rewrite it, never while the database is asked, so that several orla-cli of one station
// append at once while one of them sends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "line/database_call.h"
#include "line/line_memory.h"

namespace orla::line {

// One row of the record, as the database stores it.
struct RecordRow {
    // Made by the station, so that a row sent twice is stored once.
    std::string id;
    std::string station;
    UpdateRecord record;
};

// The row as one spool line (with its line end), and back; nothing for a line that is not one
// (the torn end of a station that died as it wrote).
std::string SpoolLine(const RecordRow& row);
std::optional<RecordRow> ParseSpoolLine(std::string_view line);

// What one sending of the spool came to.
struct SpoolSending {
    // Rows the database stored.
    int stored = 0;
    // Rows it refused, kept in the spool to be offered again.
    int refused = 0;
    // Lines that hold no row (the torn end of a station that died as it wrote, or a line
    // damaged on the disk), kept as they are, by their number and text.
    std::vector<std::pair<int, std::string>> unreadable;
    // The database stopped answering: the rows from there on stay in the spool, not offered.
    bool away = false;
};

// How many rows one statement carries at most: the spool of a long outage crosses a slow link
// in few round trips, and one statement's parameters stay far below the protocol's 65,535.
inline constexpr std::size_t kSpoolBatch = 500;

// Stores the rows given, at most kSpoolBatch of them; a verdict for each, in order. A row
// without one counts as not answered.
using SpoolSender = std::function<std::vector<Verdict>(const std::vector<RecordRow>&)>;

class RecordSpool {
  public:
    // The user's data folder for Orla ($XDG_DATA_HOME/orla or ~/.local/share/orla;
    // %LOCALAPPDATA%\Orla on Windows), made where missing; empty, with the reason in `error`,
    // when there is none.
    static std::string Folder(std::string& error);

    // The spool of this station, in `folder`. Its name is the station's in short (the letters,
    // digits, '.', '-' and '_' of its first bytes) and a hash of the whole name: of bounded
    // length, fit for any file system, and nothing in it can reach the path.
    RecordSpool(const std::string& folder, const std::string& station);
    const std::string& Path() const { return path; }

    // Appends the row on a line of its own; false, with the reason in `error`, when it is not
    // on the disk.
    bool Append(const RecordRow& row, std::string& error);

    // Hands every row to `send`, in order and in batches, without the lock: rows appended
    // meanwhile are kept for the next sending. The rows stored leave the spool, which is
    // rewritten whole; those refused, the lines that hold no row and, once the database stopped
    // answering, every row from there on stay, in order. A row sent twice is stored once.
    // Nothing, with the reason in `error`, when the spool cannot be read or written.
    std::optional<SpoolSending> Send(const SpoolSender& send, std::string& error);

    // How many rows the spool keeps now, and how many lines that hold none; nothing, with the
    // reason, when it cannot be read.
    std::optional<std::pair<int, int>> Kept(std::string& error) const;

  private:
    std::string path;
};

}  // namespace orla::line
