// The page orla-line serves at /, built into the program from web/page.html.
#pragma once

namespace orla::web {

extern const char kPage[];

}  // namespace orla::web
