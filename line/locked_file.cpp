/*
 * Hands the lock from one object to another on a move and leaves kNone behind, so that a single
 * owner closes it.
 */
#include "line/locked_file.h"

namespace orla::line {

LockedFile::LockedFile(LockedFile&& other) noexcept
    : lock(std::exchange(other.lock, kNone)), path(std::move(other.path)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        Close();
        lock = std::exchange(other.lock, kNone);
        path = std::move(other.path);
    }
    return *this;
}

LockedFile::~LockedFile() {
    Close();
}

}  // namespace orla::line
