// What a viewer thread needs of the page it shows a plot file on.
//
// A view job's thread (ViewThread) reads a stored plot file and shows its
// groups one at a time: it creates the plot panes, loads each pane's three
// display lists from the file, sets the panes' captions, shows the panes of
// a frame or redraws the one enlarged pane, exports that pane's picture in
// a movie export, writes the frame's status lines and drives the progress
// display.  view_display is that page as the thread sees it.  Every
// operation is called on the viewer thread; an implementation that touches
// widgets carries the work to the GUI thread (a GUI task) and, where an
// operation says it waits, returns only when the work is done there, so
// that a frame is complete on screen before the next one is read.
#pragma once

#include <string>
#include <vector>

#include "base/text/bfilio.h"
#include "drawing/plotfile.h"

// One status line of a frame: a label ("TIME") and its value.
struct view_line {
    std::string label;
    std::string value;
};

// The page of a view job, as its viewer thread uses it.
class view_display {
public:
    virtual ~view_display() = default;

    // ---- the plot panel ----
    // Creates the plot panes, count of them (the file's most plots in a
    // group), for pictures of the file's version; waits.
    virtual void create_panes(int count, int version) = 0;
    // Sets a pane's caption (need not wait).
    virtual void set_caption(int pane, const std::string& caption) = 0;
    // Reads the pane's three lists from the file at its position (the
    // reader's file, positioned at the pane's first list) into the pane and
    // publishes them, repainting the pane when repaint is set; false when
    // the file ends inside the lists.  Waits.  A pane the page has no
    // window for still has its lists read (and dropped).
    virtual bool load_pane(bfilio& file, const plot_header& plot, bool repaint) = 0;
    // Shows the panes of a frame (the panes the frame's group holds); waits.
    virtual void show_panes(const std::vector<int>& panes) = 0;
    // Redraws one pane alone (the enlarged pane); waits.
    virtual void redraw(int pane) = 0;
    // The enlarged pane, or -1 while none is.
    virtual int enlarged_pane() = 0;
    // Exports a pane's picture as name + the format's extension (the
    // graphic export settings: format code, width, pen); "" when written,
    // else what went wrong.  Waits.
    virtual std::string export_pane(int pane, const std::string& name, int format, int width, int pen) = 0;

    // ---- the status panel ----
    // The panel of a view job: its progress display active, the status
    // plots (nodes, convergence, error, time) off.
    virtual void status_setup() = 0;
    // Replaces the report lines with the frame's lines and repaints.
    virtual void status_lines(const std::vector<view_line>& lines) = 0;
    // Starts the progress display: text, total, with or without its bar.
    virtual void progress_start(const std::string& text, int total, bool bar) = 0;
    // Moves the progress display to a value of its total.
    virtual void progress_update(int value) = 0;
    // The progress display goes idle.
    virtual void progress_idle() = 0;

    // ---- the job ----
    // The thread's state changed in a way the View menu shows (frames
    // counted, a movie started or ended).  Need not wait.
    virtual void view_state_changed() {}
    // The thread is ending: asks the job stack to close the view job (it is
    // destroyed once the thread has finished).  Need not wait.
    virtual void close_job() = 0;
};
