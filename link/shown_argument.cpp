#include "link/shown_argument.h"

#include <algorithm>
#include <cctype>

namespace orla {
namespace {

constexpr std::string_view kHidden = "***";
constexpr std::string_view kPasswordKey = "password";

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsPasswordKeyAt(const std::string& text, std::size_t at) {
    if (at + kPasswordKey.size() > text.size()) return false;
    for (std::size_t k = 0; k < kPasswordKey.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(text[at + k])) != kPasswordKey[k]) {
            return false;
        }
    }
    return true;
}

// postgresql://user:PASSWORD@host/...: the user's part ends at the last '@' before the query,
// so that an '@' in the password hides more rather than less.
void HideUrlPasswords(std::string& text) {
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos;
         scheme = text.find("://", scheme + 3)) {
        const std::size_t start = scheme + 3;
        const std::size_t end = std::min(text.find_first_of("?# \t", start), text.size());
        const std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < start) continue;
        const std::size_t colon = text.find(':', start);
        if (colon >= at || colon + 1 == at) continue;
        text.replace(colon + 1, at - colon - 1, kHidden);
    }
}

// password=VALUE, with or without spaces around '=', the value bare (to the next space) or in
// single quotes with backslash escapes, as libpq reads a connection string.
void HideKeyPasswords(std::string& text) {
    for (std::size_t key = 0; key < text.size(); ++key) {
        if (!IsPasswordKeyAt(text, key)) continue;
        std::size_t at = key + kPasswordKey.size();
        while (at < text.size() && IsSpace(text[at]))
            ++at;
        if (at == text.size() || text[at] != '=') continue;
        ++at;
        while (at < text.size() && IsSpace(text[at]))
            ++at;
        std::size_t end = at;
        if (end < text.size() && text[end] == '\'') {
            for (++end; end < text.size() && text[end] != '\''; ++end) {
                if (text[end] == '\\') ++end;
            }
            end = std::min(end + 1, text.size());
        } else {
            while (end < text.size() && !IsSpace(text[end]))
                ++end;
        }
        if (end == at) continue;
        text.replace(at, end - at, kHidden);
        key = at + kHidden.size() - 1;
    }
}

}  // namespace

std::string WithoutPasswords(std::string_view text) {
    std::string shown(text);
    HideUrlPasswords(shown);
    HideKeyPasswords(shown);
    return shown;
}

}  // namespace orla
