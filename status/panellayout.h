// The layout of a status panel: where its heading, report lines, thread
// row, progress box and status plots go.
//
// From the top: the page's name as a heading, the report lines (room for
// the most lines announced plus two), the row of worker-thread icons, the
// progress box while it is active, then the status plots that are shown,
// in the order nodes, convergence, errors, time step.  A panel too short
// for all of it shrinks the heading, the lines, the progress box and the
// plots, four steps at most; below that the last children reach past the
// bottom edge.  Pure arithmetic, so that it can be checked without a window.
#pragma once

#include <array>

// The plots of a status panel, in layout order.
enum status_plot_slot : int { PLOT_NODES = 0, PLOT_CONVERGENCE = 1, PLOT_ERRORS = 2, PLOT_TIMESTEP = 3 };

// The geometry of one status panel, in pixels.
struct panel_layout {
    // A child's place: x is the border, width the inner width.
    struct place {
        int y = 0, height = 0;
        bool shown = false;
    };

    int border = 5;           // margin around everything
    int inner_width = 0;      // panel width less both borders
    int heading = 16;         // pixel size of the heading font, and y of the heading's row
    int line_height = 12;     // pixel size of the report font and height of one line
    int progress_height = 50; // height of the progress box
    int plot_height = 0;      // height of each shown plot
    place threads;            // the worker-thread icons
    place progress;           // the progress box
    std::array<place, 4> plots;  // by status_plot_slot

    // The y of report line n (n = 0: the heading's row).
    int line_top(int n) const { return heading + n * line_height; }
};

// Lays out a panel of the given size for `reserved_lines` report lines, the
// progress box when active, and the plots whose shown flag is set.
panel_layout lay_out_panel(int width, int height, int reserved_lines, bool progress_active,
                           const std::array<bool, 4>& plots_shown);
