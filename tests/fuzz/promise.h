// How a fuzzer checks what the code promises whatever its input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace orla::fuzz {

// A broken promise must stop the fuzzer with the input that broke it.
inline void Check(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", promise);
    std::abort();
}

}  // namespace orla::fuzz
