// How orla-cli's output streams behave on each platform: lines end in "\n" everywhere, so the
// same scripts read the output of every build, and the progress bar's terminal controls work.
#pragma once

#include <cstdio>
#include <string_view>

namespace orla {

// Call first in main(), before anything is written to stdout or stderr.
void UseBinaryOutput();

// A reader that goes away (`orla-cli | head -3`) must not end an update midway: writes to a
// closed stdout fail quietly instead, and the run goes on to its end and its exit status.
void SurviveClosedOutput();

// Writes UTF-8 text to stdout or stderr. A Windows console is given it through its own wide API,
// since it shows bytes in its own code page; a pipe or a file, and every POSIX stream, gets the
// UTF-8 bytes as they are.
void WriteText(std::FILE* stream, std::string_view text);

// The width of the terminal that stderr shows on, in columns; 0 when it does not say.
int TerminalColumns();

}  // namespace orla
