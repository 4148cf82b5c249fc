// The drawing library's way to the GUI thread.
//
// A solver or viewer thread that draws hands the work that walks or swaps
// display chains (publishing a page, writing its lists to the plot file,
// exporting it) to the GUI thread, which also walks them to paint the
// panes: one walker at a time.  The host registered here posts that work
// on the task list, and the handlers registered with it run it.  The
// window and the hidden run both install it at start-up (the hidden run's
// main loop runs the task list too).
#pragma once

// Registers the drawing host and the handlers of the drawing tasks
// (swap, plot-file write, export) on the program's task list.
void install_drawing_tasks();
// Unregisters the drawing host (the handlers stay: no task is posted without it).
void remove_drawing_tasks();
