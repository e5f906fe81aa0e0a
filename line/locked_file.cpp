#include "line/locked_file.h"

namespace orla::line {

LockedFile::LockedFile(LockedFile&& other) noexcept
    : handle(std::exchange(other.handle, kNone)), path(std::move(other.path)) {}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    if (this != &other) {
        Close();
        handle = std::exchange(other.handle, kNone);
        path = std::move(other.path);
    }
    return *this;
}

LockedFile::~LockedFile() {
    Close();
}

}  // namespace orla::line
