// One script read for the reader's fuzz drivers.
//
// fuzz_read reads the bytes as a script, split into lines at line feeds,
// with a fresh reader and problem record, the run log and messages off.  A
// script error (or another error the system raises with a message) is an
// ordinary outcome; a crash, a sanitizer report, an exception of any other
// kind or a tree left behind is a fault, which the drivers report.
#pragma once

#include <cstddef>
#include <string>

// The outcome of one read: "ok", "script error", or what went wrong ("" never).
struct fuzz_outcome {
    bool fault = false;     // something other than a read or a raised error happened
    std::string what;       // the outcome or the fault
};

// Reads the bytes as a script named "fuzz.pde" and checks that every tree it made is released.
fuzz_outcome fuzz_read(const char* data, std::size_t size);
