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

// What the bytes of fuzz_read_file are: a script, a table file or a transfer file.
enum class fuzz_kind { script, table, transfer };

// Reads the bytes as KIND: a script as fuzz_read does; a table or transfer
// file is written to a scratch file of this process and read through a
// small script that names it (TABLE('file') or TRANSFER('file', u0) in its
// definitions), so that the reader's file readers take the bytes.
fuzz_outcome fuzz_read_file(fuzz_kind kind, const char* data, std::size_t size);
