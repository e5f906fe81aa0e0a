// An argument as a message may show it back: a connection string typed in the wrong place must
// not put its password on a screen, in a terminal's scrollback or in a captured log.
#pragma once

#include <string>
#include <string_view>

namespace orla {

// The text with every password it holds as "***": the one of a URL's user
// (postgresql://station:PASSWORD@db/orla) and the value of each password key of a key=value
// connection string (password=PASSWORD, sslpassword='PASS WORD', or ?password= in a URL).
std::string WithoutPasswords(std::string_view text);

}  // namespace orla
