// The data folder is %LOCALAPPDATA%\Orla; the locks are LockFileEx locks on the file's first
// byte, which Windows drops when the handle closes.
#include <windows.h>

#include <thread>

#include "line/locked_file.h"
#include "link/serial_link.h"
#include "link/wide_text_win32.h"

namespace orla::line {
namespace {

constexpr DWORD kLockedBytes = 1;

std::string LastErrorText(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + SystemErrorText(static_cast<int>(GetLastError()));
}

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

const char kPathSeparator = '\\';

std::string UserDataFolder(std::string& error) {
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
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = LastErrorText("create the folder", Narrow(folder));
        return {};
    }
    return Narrow(folder);
}

std::optional<LockedFile> LockedFile::Open(const std::string& path, std::string& error) {
    const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastErrorText("open", path);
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
    if (SetFilePointer(Handle(handle), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        error = LastErrorText("read", path);
        return false;
    }
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(Handle(handle), buffer, sizeof buffer, &got, nullptr)) {
            error = LastErrorText("read", path);
            return false;
        }
        if (got == 0) return true;
        text.append(buffer, got);
    }
}

bool LockedFile::Append(const std::string& text, std::string& error) {
    LARGE_INTEGER end{};
    DWORD put = 0;
    if (!SetFilePointerEx(Handle(handle), end, nullptr, FILE_END) ||
        !WriteFile(Handle(handle), text.data(), static_cast<DWORD>(text.size()), &put, nullptr) ||
        put != text.size() || !FlushFileBuffers(Handle(handle))) {
        error = LastErrorText("write", path);
        return false;
    }
    return true;
}

bool LockedFile::Clear(std::string& error) {
    if (SetFilePointer(Handle(handle), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !SetEndOfFile(Handle(handle)) || !FlushFileBuffers(Handle(handle))) {
        error = LastErrorText("empty", path);
        return false;
    }
    return true;
}

void LockedFile::Close() {
    if (handle != kNone) CloseHandle(Handle(handle));
    handle = kNone;
}

}  // namespace orla::line
