// Test helper: the text that a print member writes.
#pragma once

#include <cstdio>
#include <string>

#include "base/stream_text.h"

// Runs write(f) on a temporary stream and returns what it wrote.
template <class F>
std::string printed(F write) {
    FILE* f = std::tmpfile();
    write(f);
    std::string s = stream_text(f);
    std::fclose(f);
    return s;
}
