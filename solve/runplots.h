// The run's plot times: where the drivers and the final-plots stage call
// plot execution.
//
// A run's record lends plot execution (plots/plotexec.h) its view of the
// run through a plot_run kept in the record (made at the first showing and
// refreshed before each one): the plot collections, mesh, styles and plot
// file, the solver thread's evaluation records, the run state for captions
// and file names, and the services of the run (progress, interrupts, the
// run log, status lines, boxes through the run's host).  A hidden run has
// no plot windows: every picture takes the drawing layout's aspect ratio
// and nothing waits for a pane.  Summary values are also printed to the run
// log and, in a hidden run, to standard output.
#pragma once

#include <cstdint>

#include "base/containers/nvector.h"

class pdedat;
class plot_run;

namespace runplots {

// The plot execution's view of the run, refreshed from the record.
plot_run& link(pdedat& p);
// The final plots of a steady (or eigenvalue) run: the PLOTS group, then the exports.
void final_plots(pdedat& p);
// The monitors when due (interval in milliseconds of processor time); the time spent drawing.
std::int32_t monitors(pdedat& p, std::int32_t interval);
// A steady driver starts: the last monitor display is now, the spacing 0.
void start_monitors(pdedat& p);
// A steady driver's monitors, spaced by at least ten times the processor
// time their previous display took.
void steady_monitors(pdedat& p);
// After a steady pass has measured its errors: the run's copy of the mesh's
// cell errors (what ERROR reads) is refreshed, and the plots that use ERROR
// are drawn again at once.
void error_plots(pdedat& p);
// The pictures and exports of a time record that is due.
void time_plots(pdedat& p, const nvector& plots, const nvector& exports);
// One history point at time (or stage) t.
void history_point(pdedat& p, double t);

}  // namespace runplots
