/*
 * Keeps whole output lines and a block of progress rows apart on one terminal. Both writers take
 * the mutex, erase the block, make their change and draw the block again from the stored rows, so
 * the count of drawn lines matches the screen between calls.
 */
#include "cli/progress_board.h"

#include "cli/console.h"

namespace orla {
namespace {

// Where the terminal does not say.
constexpr int kDefaultColumns = 80;

}  // namespace

ProgressBoard::ProgressBoard(std::FILE* outStream, std::FILE* errStream, bool terminal,
                             std::function<int()> terminalColumns)
    : out(outStream), err(errStream), shown(terminal), columns(std::move(terminalColumns)) {}

int ProgressBoard::Columns() const {
    const int width = columns ? columns() : 0;
    return width > 0 ? width : kDefaultColumns;
}

void ProgressBoard::WriteLine(int row, std::FILE* stream, const std::string& line) {
    std::lock_guard lock(mutex);
    Erase();
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size())
        rows[static_cast<std::size_t>(row)].clear();
    WriteText(stream, line + "\n");
    std::fflush(stream);
    Draw();
}

// Rows grow on demand, so a view may use its number without registering it. Off a terminal nothing
// is stored, which leaves WriteLine with nothing to erase or redraw.
void ProgressBoard::SetRow(int row, const std::string& line) {
    if (!shown || row < 0) return;
    std::lock_guard lock(mutex);
    if (static_cast<std::size_t>(row) >= rows.size())
        rows.resize(static_cast<std::size_t>(row) + 1);
    rows[static_cast<std::size_t>(row)] = line;
    Erase();
    Draw();
}

void ProgressBoard::Erase() {
    if (drawnLines == 0) return;
    // From the last progress line up to the first, each cleared.
    std::fputs("\r\033[K", err);
    for (int line = 1; line < drawnLines; ++line)
        std::fputs("\033[A\r\033[K", err);
    // Flushed before the caller writes, because its line may go to the other stream and must not
    // overtake the erasing.
    std::fflush(err);
    drawnLines = 0;
}

void ProgressBoard::Draw() {
    for (const std::string& row : rows) {
        if (row.empty()) continue;
        // The newline goes between rows, not after the last, so the cursor stays where Erase
        // starts counting upwards.
        if (drawnLines > 0) std::fputc('\n', err);
        WriteText(err, "\r" + row + "\033[K");
        ++drawnLines;
    }
    if (drawnLines > 0) std::fflush(err);
}

}  // namespace orla
