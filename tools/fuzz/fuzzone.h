// One script read for the reader's fuzz drivers.
//
// The drivers run the programs' start-up (startup::initialise, without a
// user folder) before the first read, so that every read meets the tables
// and registrations of a real run (the palettes of the replays included).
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

// What the bytes of fuzz_read_file are: a script, a table file, a transfer
// file, a DXF drawing or a plot file.
enum class fuzz_kind { script, table, transfer, dxf, plotfile };

// Reads the bytes as KIND: a script as fuzz_read does; a table or transfer
// file is written to a scratch file of this process and read through a
// small script that names it (TABLE('file') or TRANSFER('file', u0) in its
// definitions), so that the reader's file readers take the bytes.  A
// drawing is converted as the open command converts it and the script it
// gives is read like any script; the converter reports a malformed drawing
// and never raises.  A plot file is read as a view job reads it, group by
// group, and every picture is replayed into an EPS page; "GARBLED PLOTFILE"
// and "Not a plot file" are the reader's answers to a bad file, any other
// error is a fault.
fuzz_outcome fuzz_read_file(fuzz_kind kind, const char* data, std::size_t size);

// Keeps the process's scratch folder (the last table, transfer or plot file
// written and the last replay's EPS page, "replay") at exit; its name.
std::string fuzz_keep_scratch();
