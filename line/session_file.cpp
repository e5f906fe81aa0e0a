/*
 * Hands a session's hold on its file from one object to another; the source is left with kNone, so
 * its destructor releases nothing.
 */
#include "line/session_file.h"

#include <utility>

namespace orla::line {

SessionFile::SessionFile(SessionFile&& other) noexcept
    : handle(std::exchange(other.handle, kNone)),
      folder(std::move(other.folder)),
      name(std::move(other.name)) {}

SessionFile& SessionFile::operator=(SessionFile&& other) noexcept {
    if (this != &other) {
        // Must come first, while folder and name still spell the path of the file held so far.
        Release();
        handle = std::exchange(other.handle, kNone);
        folder = std::move(other.folder);
        name = std::move(other.name);
    }
    return *this;
}

SessionFile::~SessionFile() {
    Release();
}

}  // namespace orla::line
