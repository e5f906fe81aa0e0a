// The rows a station could not send to the line's database, kept in a file of the user's own
// until it answers again: one line per row, appended and on the disk before the next run
// starts; sent in order and emptied under the file's lock, so that several orla-cli of one
// station may append while one of them sends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

class RecordSpool {
  public:
    // The user's data folder for Orla ($XDG_DATA_HOME/orla or ~/.local/share/orla;
    // %LOCALAPPDATA%\Orla on Windows), made where missing; empty, with the reason in `error`,
    // when there is none.
    static std::string Folder(std::string& error);

    // The spool of this station, in `folder`; its name is made from the station's name so that
    // nothing in it can reach the path.
    RecordSpool(const std::string& folder, const std::string& station);
    const std::string& Path() const { return path; }

    // Appends the row; false, with the reason in `error`, when it is not on the disk.
    bool Append(const RecordRow& row, std::string& error);

    // Hands every row to `send`, in order, while no one else may append; empties the spool
    // once all were sent. Stops at the first row `send` could not send and keeps the spool
    // whole: a row sent twice is stored once. The rows sent, or nothing with the reason in
    // `error` when the spool cannot be read or emptied.
    std::optional<int> Send(const std::function<bool(const RecordRow&)>& send, std::string& error);

  private:
    std::string path;
};

}  // namespace orla::line
