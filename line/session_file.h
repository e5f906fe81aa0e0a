// What the orla-cli sessions running on this machine have updated: each keeps a file of its own
// in the lock folder, held for the session's life, one line per accessory it updated. A file
// nobody holds is a session that ended, and its promise ended with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orla::line {

class SessionFile {
  public:
    // Creates this session's file in the folder and holds it; nothing, with the reason in
    // `error`, when it cannot.
    static std::optional<SessionFile> Create(const std::string& folder, std::string& error);

    // Adds a line, there for every other session to read once the call returns; false when it
    // could not be written.
    bool Append(const std::string& line);
    // The text of the files of the other sessions alive now. The files of sessions that ended
    // are removed on the way; one that cannot be read is passed by.
    std::vector<std::string> OthersText() const;

    SessionFile(SessionFile&& other) noexcept;
    SessionFile& operator=(SessionFile&& other) noexcept;
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;
    ~SessionFile();

  private:
    SessionFile(std::intptr_t held, std::string folderPath, std::string fileName)
        : handle(held), folder(std::move(folderPath)), name(std::move(fileName)) {}
    // Closes the file, which lets the other sessions know this one ended, and removes it.
    void Release();

    // A file descriptor, or a HANDLE on Windows; kNone when nothing is held.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle = kNone;
    std::string folder;
    std::string name;
};

// Session files end so; the lock files of the accessories do not.
inline constexpr char kSessionFileEnd[] = ".session";

}  // namespace orla::line
