// Test helper: everything written so far to a temporary stream.
#pragma once

#include <cstdio>
#include <string>

// Flushes f, rewinds it and returns its whole contents.
inline std::string stream_text(FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}
