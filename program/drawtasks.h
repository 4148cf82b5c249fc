// The drawing library's way to the GUI thread.
//
// A solver or viewer thread that draws hands the work that walks or swaps
// display chains (publishing a page, writing its lists to the plot file,
// exporting a shown page) to the GUI thread, which also walks them to paint
// the panes: one walker at a time.  The host registered here posts that
// work on the task list; the swap and the plot-file write are handled here,
// a shown page's export by the plot panel that shows it.  The window and
// the hidden run both install it at start-up (the hidden run's main loop
// runs the task list too), and so do the window tests.
#pragma once

// Registers the drawing host and the handlers of the swap and the
// plot-file write on the program's task list.
void install_drawing_tasks();
// Unregisters the drawing host (the handlers stay: no task is posted without it).
void remove_drawing_tasks();
