// The window's start-up and main loop.
//
// `run_window` is the life of the GUI thread when the program shows its
// window: it makes the QApplication and the main window (with the About
// box), serves message boxes in the window, opens the first job named on
// the command line, runs the main loop (the window's events, waiting when
// there are none, alternating with the GUI task list) until the last job
// has closed, and then releases the window before the exit sequence.  A
// task pushed from another thread wakes the wait through an event posted to
// the application.
#pragma once

#include <string>

// Whether the window can be shown: false, with the reason, when no display
// can be opened (hidden runs need none).
bool window_display_available(std::string* why);
// The window's run for the first file named on the command line (completed
// with its extension; empty when none); `pending` is a message of the
// start-up to show once the window is up (empty: none).  Returns the exit code: the largest
// that note_job_exit recorded, 99 when the first file does not exist, 1
// when an error ended the main loop.
int run_window(const std::string& first, const std::string& pending);
// Records the exit code of a job that has closed (0 completed, 1 program
// error, 2 script error, 3 halted, 4 part not built, 5 without its answer,
// 6 outputs not written); the program ends with the largest.  GUI thread.
void note_job_exit(int code);
