#include "link/utf8_system.h"

namespace orla {

// POSIX paths and arguments are bytes, given to the system as they are.

FileHandle OpenPath(const std::string& path, const char* mode) {
    return FileHandle(std::fopen(path.c_str(), mode));
}

std::filesystem::path SystemPath(const std::string& path) {
    return std::filesystem::path(path);
}

std::optional<std::vector<std::string>> ProgramArguments(int argc, char** argv, std::string&) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace orla
