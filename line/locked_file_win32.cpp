// The data folder is %LOCALAPPDATA%\Orla; the locks are LockFileEx locks on the first byte of
// the lock file, which Windows drops when the handle closes.
#include <windows.h>

#include <thread>

#include "line/locked_file.h"
#include "link/serial_link.h"
#include "link/wide_text_win32.h"

namespace orla::line {
namespace {

// LockFileEx may lock a range past the end of a file, so the empty lock file needs no byte written
// to it.
constexpr DWORD kLockedBytes = 1;

std::string LastErrorText(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + SystemErrorText(static_cast<int>(GetLastError()));
}

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The file itself, open while this lives; only the holder of its lock opens it.
struct OpenFile {
    // FILE_SHARE_READ lets others open the file for reading, but not for writing or deletion,
    // while this handle is open.
    OpenFile(const std::string& path, DWORD access, DWORD disposition)
        : handle(CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    const HANDLE handle;
};

// Writes the whole text and has it written to the disk.
bool WriteAll(HANDLE file, const std::string& text) {
    DWORD put = 0;
    // put is compared with the full size, so a text longer than a DWORD can count comes back as a
    // failure and is not taken for written whole. The flush needs a handle that was opened with
    // write access.
    return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
           put == text.size() && FlushFileBuffers(file);
}

}  // namespace

const char kPathSeparator = '\\';

std::string UserDataFolder(std::string& error) {
    // Asked with no buffer, the call gives the size with the terminator; the second call gives the
    // length without it, and the resize cuts base down to that. A value of 24 characters gives 25
    // first and then 24.
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) {
        error = "no data folder: LOCALAPPDATA names none";
        return {};
    }
    std::wstring base(size, L'\0');
    base.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), size));
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
        base.pop_back();
    const std::wstring folder = base + L"\\Orla";
    // Makes this one folder only: the folder that LOCALAPPDATA names has to exist already.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = LastErrorText("create the folder", Narrow(folder));
        return {};
    }
    return Narrow(folder);
}

std::optional<LockedFile> LockedFile::Open(const std::string& path, std::string& error) {
    // Both share modes are given so that a second process can open the lock file and wait its turn
    // at LockFileEx; without them its open would fail at once. With no security attributes, child
    // processes do not inherit the handle.
    const HANDLE file = CreateFileW(Widen(LockPath(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastErrorText("open", LockPath(path));
        return std::nullopt;
    }
    // A waiting LockFileEx has no timeout: tried again now and then until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kLockWithin;
    for (;;) {
        OVERLAPPED from{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes,
                       0, &from)) {
            return LockedFile(reinterpret_cast<std::intptr_t>(file), path);
        }
        // A lock held by another comes back as ERROR_LOCK_VIOLATION; a different error ends the
        // wait at once.
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            error = LastErrorText("lock", path);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "cannot lock " + path + ": another orla-cli has held it for " +
                    std::to_string(kLockWithin.count()) + " s (one stopped with Ctrl-Z?)";
            break;
        }
        std::this_thread::sleep_for(kLockTryEvery);
    }
    CloseHandle(file);
    return std::nullopt;
}

bool LockedFile::ReadAll(std::string& text, std::string& error) {
    text.clear();
    // OPEN_ALWAYS creates a missing file, which then reads as empty text.
    const OpenFile file(path, GENERIC_READ, OPEN_ALWAYS);
    if (file.handle == INVALID_HANDLE_VALUE) {
        error = LastErrorText("read", path);
        return false;
    }
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) {
            error = LastErrorText("read", path);
            return false;
        }
        if (got == 0) return true;
        text.append(buffer, got);
    }
}

bool LockedFile::LastLineOpen(bool& open, std::string& error) {
    const OpenFile file(path, GENERIC_READ, OPEN_ALWAYS);
    LARGE_INTEGER size{};
    // Stays a line end when the file is empty, so that an empty file has no open last line.
    char last = '\n';
    DWORD got = 1;
    if (file.handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(file.handle, &size)) {
        error = LastErrorText("read", path);
        return false;
    }
    if (size.QuadPart > 0) {
        LARGE_INTEGER at{};
        at.QuadPart = size.QuadPart - 1;
        if (!SetFilePointerEx(file.handle, at, nullptr, FILE_BEGIN) ||
            !ReadFile(file.handle, &last, 1, &got, nullptr) || got != 1) {
            error = LastErrorText("read", path);
            return false;
        }
    }
    open = last != '\n';
    return true;
}

bool LockedFile::Append(const std::string& text, std::string& error) {
    const OpenFile file(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    // An offset of 0 from FILE_END is the position just past the last byte, where the new text
    // goes.
    LARGE_INTEGER end{};
    if (file.handle == INVALID_HANDLE_VALUE ||
        !SetFilePointerEx(file.handle, end, nullptr, FILE_END) || !WriteAll(file.handle, text)) {
        error = LastErrorText("write", path);
        return false;
    }
    return true;
}

bool LockedFile::Rewrite(const std::string& text, std::string& error) {
    const std::string fresh = path + ".new";
    {
        // This handle has to be closed before the move, hence the block: it is opened without
        // FILE_SHARE_DELETE, and Windows refuses to rename a file held open that way.
        // CREATE_ALWAYS empties a file left by a rewrite that broke off.
        const OpenFile file(fresh, GENERIC_WRITE, CREATE_ALWAYS);
        if (file.handle == INVALID_HANDLE_VALUE || !WriteAll(file.handle, text)) {
            error = LastErrorText("write", fresh);
            return false;
        }
    }
    // Write-through: the call returns once the rename is on the disk.
    if (!MoveFileExW(Widen(fresh).c_str(), Widen(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastErrorText("replace", path);
        return false;
    }
    return true;
}

void LockedFile::Close() {
    // Closing the handle ends the lock; kNone afterwards keeps the same handle from being closed
    // twice.
    if (lock != kNone) CloseHandle(Handle(lock));
    lock = kNone;
}

}  // namespace orla::line
