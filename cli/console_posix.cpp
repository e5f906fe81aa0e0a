#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cli/console.h"

namespace orla {

// POSIX streams never translate line ends: nothing to change.
void UseBinaryOutput() {}

void SurviveClosedOutput() {
    std::signal(SIGPIPE, SIG_IGN);
}

void WriteText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

int TerminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace orla
