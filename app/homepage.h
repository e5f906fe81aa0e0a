// The maker's home page, which the dialog's link opens. It is set when building
// (ORLA_HOMEPAGE_URL); until the maker names its address, one under the reserved .example
// domain stands in.
#pragma once

#include <cstddef>

// The longest text a link label draws and opens.
inline constexpr std::size_t kMaxLinkText = 31;

inline constexpr char HomepageUrl[] = ORLA_HOMEPAGE_URL;
static_assert(sizeof HomepageUrl - 1 <= kMaxLinkText,
              "ORLA_HOMEPAGE_URL must have at most 31 characters, all the link holds");
