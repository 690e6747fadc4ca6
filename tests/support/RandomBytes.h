#pragma once
// Bytes of no meaning for tests of what malformed input does: the same for
// the same seed on every run.

#include <cstddef>
#include <random>
#include <string>

inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng() & 0xFF);
    return s;
}
