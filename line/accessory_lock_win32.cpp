// The lock files live in %LOCALAPPDATA%\Orla, or in the user's temporary folder where there is
// no such folder; LockFileEx locks are dropped when the handle closes, also by the process's
// death.
#include <windows.h>

#include "line/accessory_lock.h"
#include "link/serial_link.h"
#include "link/wide_text_win32.h"

namespace orla::line {
namespace {

// The lock covers the file's first byte; the file itself stays empty.
constexpr DWORD kLockedBytes = 1;

std::wstring Environment(const wchar_t* name) {
    // With no buffer the call returns the size including the terminating null; the second call
    // returns the length without it, so for C:\A it is 5, then 4, and resize drops the extra null.
    // An unset variable gives 0 and an empty result.
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

}  // namespace

std::string AccessoryLock::Folder(std::string& error) {
    std::wstring base = Environment(L"LOCALAPPDATA");
    if (base.empty()) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        base.assign(temp, length);
    }
    // The temporary path ends in a backslash, which would be doubled when the folder name is
    // joined on.
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
        base.pop_back();
    const std::wstring folder = base + L"\\Orla";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        const auto code = static_cast<int>(GetLastError());
        error = "cannot create the lock folder " + Narrow(folder) + ": " + SystemErrorText(code);
        return {};
    }
    return Narrow(folder);
}

std::optional<AccessoryLock> AccessoryLock::TryTake(const std::string& folder,
                                                    const hci::DeviceAddress& address,
                                                    std::string& why) {
    const std::string path = folder + "\\" + LockFileName(address);
    // Sharing read and write lets a second process open the same file, so that a lock held
    // elsewhere shows up at LockFileEx, where it can be told from other failures. OPEN_ALWAYS
    // reuses a file left by an earlier run: the file's existence does not mean that it is locked.
    const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const auto code = static_cast<int>(GetLastError());
        why = "cannot open its lock " + path + ": " + SystemErrorText(code);
        return std::nullopt;
    }
    // A zeroed offset starts the range at byte 0; Windows allows locking a range past the end of
    // an empty file.
    OVERLAPPED from{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockedBytes, 0,
                    &from)) {
        // Read before CloseHandle, which may overwrite the thread's last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        why = error == ERROR_LOCK_VIOLATION
                  ? kLockHeldElsewhere
                  : "cannot lock " + path + ": " + SystemErrorText(static_cast<int>(error));
        return std::nullopt;
    }
    // The returned object now owns the handle, and the lock lasts as long as it does.
    return AccessoryLock(reinterpret_cast<std::intptr_t>(file));
}

void AccessoryLock::Release() {
    // Closing drops the lock but leaves the file in place; resetting to kNone makes a second
    // Release harmless.
    if (handle != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = kNone;
}

}  // namespace orla::line
