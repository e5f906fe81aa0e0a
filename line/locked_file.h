// A file of the user's own, open and locked against every other process for as long as this
// object lives; the lock is dropped when it is closed, also by the process's death.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orla::line {

// Longest wait for a file's lock: another orla-cli holds it for a few bounded statements at
// most, unless it was stopped (Ctrl-Z) with it held.
inline constexpr std::chrono::seconds kLockWithin{10};
// How often a lock held by another is tried again within that wait.
inline constexpr std::chrono::milliseconds kLockTryEvery{50};

class LockedFile {
  public:
    // Opens the file, made for the user alone where it is missing, and waits for its lock, at
    // most kLockWithin; nothing, with the reason in `error`, when it cannot be opened or locked.
    static std::optional<LockedFile> Open(const std::string& path, std::string& error);

    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    // The whole file; false, with the reason in `error`, when it cannot be read.
    bool ReadAll(std::string& text, std::string& error);
    // Appends `text` at the end and has it written to the disk.
    bool Append(const std::string& text, std::string& error);
    // Empties the file on the disk. Never removed: another process may be waiting for its lock.
    bool Clear(std::string& error);

  private:
    explicit LockedFile(std::intptr_t opened, std::string name)
        : handle(opened), path(std::move(name)) {}
    void Close();

    // A file descriptor, or a HANDLE on Windows; kNone when nothing is open.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle = kNone;
    std::string path;
};

// The user's data folder for Orla, made where missing; empty, with the reason, when none.
std::string UserDataFolder(std::string& error);
// What separates a folder from the name of a file in it.
extern const char kPathSeparator;

}  // namespace orla::line
