// A number the user sets in the environment (ESCDELAY, COLUMNS, LINES).
#pragma once
#include "textbuf.h"

#include <cstdlib>

namespace scr {

// The whole number in the environment variable `name`, when it is all
// digits and from least to most; else `fallback` (unset and empty too).
inline int number_from_env(const char* name, int least, int most, int fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const char* end = nullptr;
    long long n = leading_decimal(v, &end);
    return *end == '\0' && n >= least && n <= most ? static_cast<int>(n) : fallback;
}

}  // namespace scr
