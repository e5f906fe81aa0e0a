#include <windows.h>

#include <shellapi.h>

#include "link/utf8_system.h"
#include "link/wide_text_win32.h"

namespace orla {

FileHandle OpenPath(const std::string& path, const char* mode) {
    return FileHandle(_wfopen(Widen(path).c_str(), Widen(mode).c_str()));
}

std::filesystem::path SystemPath(const std::string& path) {
    return std::filesystem::path(Widen(path));
}

// The C runtime's argv went through the ANSI code page already; the system keeps the UTF-16.
std::optional<std::vector<std::string>> ProgramArguments(int, char**, std::string& error) {
    int count = 0;
    const std::unique_ptr<LPWSTR, decltype(&LocalFree)> arguments(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    std::vector<std::string> result;
    for (int i = 0; arguments && i < count; ++i) {
        // The program's own path is only ever shown.
        const auto text = i == 0 ? Narrow(arguments.get()[i]) : NarrowExact(arguments.get()[i]);
        if (!text) {
            error = "argument " + std::to_string(i) +
                    " is not valid Unicode text (it holds a lone UTF-16 surrogate), so it names "
                    "no file or port";
            return std::nullopt;
        }
        result.push_back(*text);
    }
    return result;
}

}  // namespace orla
