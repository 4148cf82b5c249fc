// Text building for the domain's debug prints: printf-style appends to a
// std::string (no fixed buffer limits the text), the system's number text,
// and the write of a finished text to a stream.
#pragma once

#include <cstdio>
#include <string>

#include "base/text/bstring.h"

namespace dprint {

// Appends printf-formatted text to s.
template <class... A>
void addf(std::string& s, const char* fmt, A... a) {
    int n = std::snprintf(nullptr, 0, fmt, a...);
    if (n <= 0) return;
    std::size_t old = s.size();
    s.resize(old + std::size_t(n) + 1);
    std::snprintf(s.data() + old, std::size_t(n) + 1, fmt, a...);
    s.resize(old + std::size_t(n));
}

// A number as bstring::assign_double writes it.
inline std::string number_text(double v) {
    bstring b;
    b.assign_double(v);
    return b.c_str();
}

// Writes the text to the stream (nothing for a null stream).
inline void put(FILE* f, const std::string& s) {
    if (f) std::fwrite(s.data(), 1, s.size(), f);
}

}  // namespace dprint
