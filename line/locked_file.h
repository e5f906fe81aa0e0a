// A file of the user's own and its lock against every other process, held for as long as this
// object lives and dropped when it goes, also by the process's death. The lock is taken on a
// file of its own beside it (the name with ".lock"), which is never replaced, so that the file
// itself may be replaced whole by a new one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace orla::line {

// Longest wait for a file's lock: another orla-cli holds it for a read or a write of the disk,
// unless it was stopped (Ctrl-Z) with it held.
inline constexpr std::chrono::seconds kLockWithin{10};
// How often a lock held by another is tried again within that wait.
inline constexpr std::chrono::milliseconds kLockTryEvery{50};

class LockedFile {
  public:
    // Waits for the lock of the file at `path`, at most kLockWithin; nothing, with the reason in
    // `error`, when it cannot be had. The file and its lock file are made for the user alone
    // where they are missing.
    static std::optional<LockedFile> Open(const std::string& path, std::string& error);
    // The lock file of the file at `path`.
    static std::string LockPath(const std::string& path) { return path + ".lock"; }

    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    // The whole file; false, with the reason in `error`, when it cannot be read.
    bool ReadAll(std::string& text, std::string& error);
    // Whether the file's last line has no line end (the torn end of a writer that died);
    // false, with the reason in `error`, when it cannot be read.
    bool LastLineOpen(bool& open, std::string& error);
    // Appends `text` at the end and has it written to the disk.
    bool Append(const std::string& text, std::string& error);
    // Puts `text` in place of the file's content: a new file beside it is written and flushed
    // to the disk, then renamed over it, so that a machine that goes down midway leaves the
    // old content or the new, never a mix of them.
    bool Rewrite(const std::string& text, std::string& error);

  private:
    explicit LockedFile(std::intptr_t opened, std::string name)
        : lock(opened), path(std::move(name)) {}
    void Close();

    // The lock file's descriptor, or its HANDLE on Windows; kNone when nothing is open.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t lock = kNone;
    std::string path;
};

// The user's data folder for Orla, made where missing; empty, with the reason, when none.
std::string UserDataFolder(std::string& error);
// What separates a folder from the name of a file in it.
extern const char kPathSeparator;

}  // namespace orla::line
