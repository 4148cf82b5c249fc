// The program's start-up, main loop and exit.
//
// `qvanmain` is the life of the program's first thread, the GUI thread:
// the start-up (identity, folders, debug log, signal handlers, tables, the
// command line, the preferences), the first job named on the command line,
// the main loop that runs the GUI task list until the last job has closed,
// and the exit sequence, which writes the preference file back.  A hidden
// run (-S) runs its job through the headless run host and needs no display;
// every other start shows the main window, which the program's entry hands
// over in `window_start` (gui/app/guistart.h), and fails with exit code 1,
// saying why, when no display can be opened or the build has no window.
//
// Exit codes: 0 a completed run (or a start without a file), 1 a program
// error or a refused request (no display for the window, a plot file or a
// drawing given to a hidden run), 2 a script error, 3 a run halted by the
// user, 5 a run that ended without its answer, 6 outputs that could not be
// written, 99 a first file that does not exist.
#pragma once

#include <string>

#include "program/ccontrol.h"
#include "program/config.h"
#include "solve/pdethread.h"

// What the window adds to the program.  The program's entry fills it before
// qvanmain runs; a build without the window leaves it empty, and then only
// hidden runs start and the bitmap exports are refused.
struct window_entry {
    // Whether the window can be shown: false, with the reason, when no display can be opened.
    bool (*display_available)(std::string* why) = nullptr;
    // The window's run of the first file; returns the exit code.
    int (*run)(const std::string& first, const std::string& pending) = nullptr;
    // Installs the painting layer of the bitmap exports (PNG, PPM, XPM, BMP).
    bool (*install_painting)() = nullptr;
};
// The window's entry of this program (empty: no window).
extern window_entry window_start;

// The program's switches and preferences (filled by the start-up).
extern run_switches switches;
extern config preferences;
// Set while the main loop runs.
extern bool app_running;

// Stop signals (SIGINT, SIGTERM) received so far.
int stop_signal_count();
// Reports an exception that left a main loop (standard output, the
// traceback, an error box), ends the loop and returns its exit code 1.
int main_loop_failed();
// The body of main; returns the exit code.
int qvanmain(int argc, const char* const* argv, const char* build_time, const char* build_date);
// The options of a job run without a window: from the switches (S, P, U, B)
// and the preferences (THREADS, PRESETS); the job closes when its run is done.
run_options run_options_for(const run_switches& sw, const config& prefs);
// The first file's name with its extension completed for the switches.
std::string complete_extension(const std::string& name, const run_switches& sw);
