// orla-cli's two output streams as every view of the process shares them: whole lines on stdout
// or stderr, never torn by another thread, and under them on a terminal one progress line per
// view (one per adapter), redrawn in place.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace orla {

class ProgressBoard {
  public:
    // `shown`: stderr is a terminal, so progress lines are drawn there. `columns` gives its
    // width as a line is laid out (it may change meanwhile).
    ProgressBoard(std::FILE* out, std::FILE* err, bool shown, std::function<int()> columns = {});

    std::FILE* Out() const { return out; }
    std::FILE* Err() const { return err; }
    bool Shown() const { return shown; }
    // The terminal's width, or 80 where it does not say.
    int Columns() const;

    // A whole line on Out() or Err(), written above the progress lines. The progress line of
    // `row` goes away with it, until that row is drawn again.
    void WriteLine(int row, std::FILE* stream, const std::string& line);
    // The progress line of `row`, redrawn in place; rows without one take no line.
    void SetRow(int row, const std::string& line);

  private:
    void Erase();
    void Draw();

    std::mutex mutex;
    std::FILE* out;
    std::FILE* err;
    bool shown;
    std::function<int()> columns;
    std::vector<std::string> rows;
    // Lines the progress takes on the terminal now, the cursor at the start of the last one.
    int drawnLines = 0;
};

}  // namespace orla
