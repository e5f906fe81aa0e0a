// Files and command-line arguments named in UTF-8 on every system. Windows hands a C program its
// arguments, and opens the paths it is given, in the ANSI code page, which cannot spell most of
// the folder names people give (C:\Users\张伟\固件); there both go through the wide API instead.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orla {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// std::fopen for a UTF-8 path and an fopen mode ("rb", "a+b"): null, with errno set, when the
// file does not open.
FileHandle OpenPath(const std::string& path, const char* mode);

// A UTF-8 path as the system spells it, for the C++ streams and std::filesystem.
std::filesystem::path SystemPath(const std::string& path);

// The program's arguments in UTF-8, its own name first. Nullopt, with the reason in `error`,
// for an argument that has no UTF-8 spelling (on Windows, one that holds a lone UTF-16
// surrogate): it names no file anyone could have meant, and never one to open instead.
std::optional<std::vector<std::string>> ProgramArguments(int argc, char** argv, std::string& error);

}  // namespace orla
