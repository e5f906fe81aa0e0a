// The file paths of a libpq connection string as their user wrote them. In key=value pairs libpq
// reads a backslash as an escape, so a Windows path given there loses its separators
// (sslrootcert=C:\certs\ca.pem is opened as C:certsca.pem) and names a file that is not there.
#pragma once

#include <string>
#include <string_view>

namespace orla::line {

// Why the first file path (sslrootcert, sslcert, sslkey, ...) whose backslash libpq would drop
// cannot be used, naming it as written and how to write it; empty when there is none. A URL's
// values keep their backslashes.
std::string LostBackslashes(std::string_view connection);

}  // namespace orla::line
