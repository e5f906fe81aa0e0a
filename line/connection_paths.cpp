#include "line/connection_paths.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orla::line {
namespace {

// libpq's settings that name a file or a folder.
constexpr std::array<std::string_view, 6> kPathKeys = {"sslrootcert", "sslcert",   "sslkey",
                                                       "sslcrl",      "sslcrldir", "passfile"};

bool Space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A backslash that escapes one of these stands for it, as meant; before anything else (or at
// the end) it is a path's separator that libpq drops.
bool MeantEscape(std::string_view text, std::size_t at) {
    return at + 1 < text.size() &&
           (text[at + 1] == '\\' || text[at + 1] == '\'' || Space(text[at + 1]));
}

struct Pair {
    std::string_view key;
    // The value as written, without its quotes.
    std::string_view written;
};

// The next key=value pair from `at`, read as libpq reads it; false at the end or where the
// text is not key=value pairs (libpq's own parse says what is wrong there).
bool NextPair(std::string_view text, std::size_t& at, Pair& pair) {
    while (at < text.size() && Space(text[at]))
        ++at;
    if (at == text.size()) return false;
    const std::size_t keyFrom = at;
    while (at < text.size() && text[at] != '=' && !Space(text[at]))
        ++at;
    pair.key = text.substr(keyFrom, at - keyFrom);
    while (at < text.size() && Space(text[at]))
        ++at;
    if (at == text.size() || text[at] != '=') return false;
    ++at;
    while (at < text.size() && Space(text[at]))
        ++at;
    const bool quoted = at < text.size() && text[at] == '\'';
    if (quoted) ++at;
    const std::size_t valueFrom = at;
    while (at < text.size() && (quoted ? text[at] != '\'' : !Space(text[at])))
        at += text[at] == '\\' && at + 1 < text.size() ? std::size_t{2} : std::size_t{1};
    pair.written = text.substr(valueFrom, at - valueFrom);
    if (quoted && at < text.size()) ++at;
    return true;
}

// `written` with each backslash that libpq would drop as `dropped`; the other escapes as
// written, or as libpq reads them.
std::string Rewritten(std::string_view written, std::string_view dropped, bool asWritten) {
    std::string text;
    for (std::size_t at = 0; at < written.size(); ++at) {
        if (written[at] != '\\') {
            text += written[at];
        } else if (!MeantEscape(written, at)) {
            text += dropped;
        } else {
            if (asWritten) text += written[at];
            text += written[++at];
        }
    }
    return text;
}

}  // namespace

std::string LostBackslashes(std::string_view connection) {
    if (connection.starts_with("postgresql://") || connection.starts_with("postgres://")) return {};
    std::size_t at = 0;
    for (Pair pair; NextPair(connection, at, pair);) {
        if (std::find(kPathKeys.begin(), kPathKeys.end(), pair.key) == kPathKeys.end()) continue;
        const std::string_view written = pair.written;
        if (Rewritten(written, "", true) == written) continue;
        return std::string(pair.key) + "=" + std::string(written) +
               " loses its backslashes: libpq takes a backslash in key=value pairs as an escape "
               "and would open " +
               Rewritten(written, "", false) + "; write the path with / (" +
               Rewritten(written, "/", true) + ") or \\\\ (" + Rewritten(written, "\\\\", true) +
               ")";
    }
    return {};
}

}  // namespace orla::line
