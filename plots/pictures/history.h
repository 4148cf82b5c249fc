// Histories and summaries: pictures drawn from stored or listed numbers.
//
// A HISTORY shows how values at points, or global values, developed over
// a run.  The time stepper (and a staged steady run at the end of each
// stage) appends one point to every history through
// `doplot::history_point`; the times are shared by all histories of the
// run (plot_run::history_times), and each record keeps its values per row
// (plotted function, or mode) and column (AT point, or mode).  When the
// store grows past the run's HISTORY_LIMIT it is thinned in place: the
// stored span is cut into bins of about a third of the limit, and each bin
// of three or more points becomes two points holding the bin's smallest and
// largest value of every series, so the extremes survive.  A SUMMARY lists
// its REPORT values as text, in one or two columns; its values are also
// printed where a user without a window reads them (plot_run::print_value).
#pragma once

#include <string>

#include "base/containers/dvector.h"
#include "plots/plotrec.h"

class plot_run;

namespace doplot {

// Appends one point at time t to every history of the run (under the plot lock).
void history_point(plot_run& run, double t);
// Thins the history store when it holds more times than the limit.
void compress_history(plot_run& run);
// The integral of y over x: parabolas through successive point triples, a
// trapezoid over a last single interval; 0 for fewer than two points.
double integrate_curve(const dvector& x, const dvector& y);
// Draws (and with PRINT writes) a history into the record's canvas.
void time_plot(plotrec& rec, plot_run& run, plotrange& range);
// Draws (and with PRINT writes) an array plot: array-valued functions over
// the geometry's VS array or their indices; "Illegal Plot Base.", "Illegal
// Plot Data" and "ARRAYS are different length (%d : %d)" are script errors.
void array_plot(plotrec& rec, plot_run& run, plotrange& range);
// Draws (and with PRINT writes) a summary into the record's canvas.
void summary_plot(plotrec& rec, plot_run& run);
// The value text of a report item: "label= value", or the label alone for a text line.
std::string report_text(plotrec& rec, plot_run& run, int item);

}  // namespace doplot
