// The maker's home page, which the dialog's link opens. It is set when building
// (ORLA_HOMEPAGE_URL); until the maker names its address, one under the reserved .example
// domain stands in.
#pragma once

#include "app/hyperlink.h"

inline constexpr char HomepageUrl[] = ORLA_HOMEPAGE_URL;
static_assert(sizeof HomepageUrl - 1 <= CHyperLink::kMaxText,
              "ORLA_HOMEPAGE_URL must have at most 31 characters, all the link holds");
