// A session holds its file open without letting anyone delete it, which Windows ends when the
// process ends however it ends; a file that can be opened for deletion belongs to a session that
// is over, and is gone once that handle closes.
#include <windows.h>

#include <chrono>
#include <utility>

#include "line/session_file.h"
#include "link/serial_link.h"
#include "link/wide_text_win32.h"

namespace orla::line {
namespace {

// The end of the file is a successful read of 0 bytes; a failed read ends the loop too, and the
// text gathered so far is returned.
std::string ReadWhole(HANDLE file) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace

std::optional<SessionFile> SessionFile::Create(const std::string& folder, std::string& error) {
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    const std::string name =
        std::to_string(GetCurrentProcessId()) + "-" + std::to_string(now) + kSessionFileEnd;
    const std::string path = folder + "\\" + name;
    // Sharing for reading alone is the session's hold: while this handle is open, an open that
    // asks for DELETE fails. That is in force from the moment the file exists, so no rename is
    // needed here. FILE_APPEND_DATA without FILE_WRITE_DATA puts each write at the end.
    const HANDLE file = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create " + path + ": " + SystemErrorText(static_cast<int>(GetLastError()));
        return std::nullopt;
    }
    return SessionFile(reinterpret_cast<std::intptr_t>(file), folder, name);
}

bool SessionFile::Append(const std::string& line) {
    DWORD written = 0;
    // A write that took fewer bytes than the line has counts as failed.
    return WriteFile(reinterpret_cast<HANDLE>(handle), line.data(), static_cast<DWORD>(line.size()),
                     &written, nullptr) &&
           written == line.size();
}

std::vector<std::string> SessionFile::OthersText() const {
    std::vector<std::string> texts;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Widen(folder + "\\*" + kSessionFileEnd).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return texts;
    do {
        const std::string other = Narrow(found.cFileName);
        // This session's own handle would refuse the DELETE open below as well, and its lines
        // would be returned as another's.
        if (other == name) continue;
        const std::wstring path = Widen(folder + "\\" + other);
        const HANDLE ended = CreateFileW(
            path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (ended != INVALID_HANDLE_VALUE) {
            CloseHandle(ended);
            continue;
        }
        // A sharing violation speaks for a live holder; after another error, such as a file
        // already gone, the entry is skipped.
        if (GetLastError() != ERROR_SHARING_VIOLATION) continue;
        // The holder has the file open for appending, so this open must share writing or it would
        // fail too.
        const HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        texts.push_back(ReadWhole(file));
        CloseHandle(file);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return texts;
}

void SessionFile::Release() {
    if (handle == kNone) return;
    // The handle has to close first: it does not share deletion, so DeleteFileW would fail while
    // it is open.
    CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle, kNone)));
    DeleteFileW(Widen(folder + "\\" + name).c_str());
}

}  // namespace orla::line
