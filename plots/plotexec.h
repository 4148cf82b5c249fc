// Plot execution: due plot records become pictures, plot-file entries and
// export files.
//
// Solution control decides when a list of records is due and calls one of
// the showings here: the PLOTS at the end of a steady run (and at each
// listed time of a time-dependent one), the MONITORS while the solvers
// iterate, the exports alongside.  A showing takes the run's plot lock,
// brings its pane group to the screen, writes one group of the plot file
// and performs every record through `doplot::do_plot`: the record's kind
// is drawn into its canvas (the picture kinds of contours, surfaces,
// vectors, grids and elevations by the drawer registered for the kind,
// histories and summaries here), the text around the picture is added, the
// picture published, written as a plot-file entry and exported as the
// record's graphic clauses ask (EPS, PNG, ...).  A picture that cannot be
// evaluated becomes the "ARITHMETIC ERROR" frame, one without a usable plot
// mesh the "EMPTY PLOT DOMAIN" frame; either is stored like any picture and
// the run goes on.  Script errors about a plot request end the showing.
#pragma once

#include <cstdint>
#include <string>

#include "base/containers/nvector.h"
#include "plots/plotrec.h"

class plot_run;
class plotbase;
class PlotWindow;

namespace doplot {

// What a kind's drawer reports.
enum draw_result : int {
    drawn = 0,             // the picture is in the canvas: labels, publishing and exports follow
    empty_domain = 1,      // no usable plot mesh: the "EMPTY PLOT DOMAIN" frame
    arithmetic_error = 2,  // the functions could not be evaluated: the "ARITHMETIC ERROR" frame
    printed_only = 3,      // PRINTONLY: the data was written, nothing drawn
};

// The drawing of one plot kind: evaluates the record's functions on its
// geometry (valid for kinds 3, 5, 6 and 7 when called), draws into
// rec.canvas (style and colour scheme already set) and writes its PRINT
// tables; `range` is the working copy of the record's limits.
using kind_drawer = draw_result (*)(plotrec& rec, plot_run& run, plotbase& base, plotrange& range);

// Registers the drawer of a kind (1 to 7); null removes it.  A picture
// kind without a drawer is drawn as the "UNIMPLEMENTED PLOT FORM" frame.
void set_kind_drawer(int kind, kind_drawer drawer);
// The drawer of a kind, or null.
kind_drawer get_kind_drawer(int kind);

// Performs a list of picture records as one plot-file group.
void show_plots(plot_run& run, const nvector& list);
// Performs the monitors when due (interval in milliseconds of processor
// time since the last display, or always with BUSYMON); returns the time
// spent drawing, 0 when nothing was done.
std::int32_t show_monitors(plot_run& run, const nvector& list, std::int32_t interval);
// The PLOTS of an eigenvalue run: one group of the eigenvalue list and every record, mode by mode.
void show_eig_plots(plot_run& run);
// The MONITORS of an eigenvalue run (stored only under HARDMONITOR).
void show_eig_monitors(plot_run& run);
// Draws the eigenvalue list in pane 1 and, with write, stores it as the group's first entry.
void eig_list(plot_run& run, bool write);
// Whether a tree refers to the eigenvalue, an eigenvector or the mode number.
bool mode_dependent(const tree* t, const plot_run* run = nullptr);
// Performs a list of export records.
void do_exports(plot_run& run, const nvector& list);
// Performs one record: to_file writes the picture into the plot file;
// counted raises the record's output count and writes its graphic exports.
void do_plot(plot_run& run, plotrec& rec, bool to_file, bool counted);
// The two error pictures.
void arithmetic_error_frame(plot_run& run, drawing& d);
void empty_domain_frame(drawing& d, plotstyle* style);
// A centred red message in a unit frame (the error frames and the unimplemented form).
void message_frame(drawing& d, const char* text);
// Writes the graphic files of the record's export clauses; returns the names written.
std::string export_graphics(plot_run& run, plotrec& rec);
// Redraws a rotatable picture after its view changed (kinds 4 and 6).
void redo_plot(plot_run& run, plotrec& rec, PlotWindow* window);
// The text around a picture: title, status line, reports and integrals, date and version.
void plot_labels(plotrec& rec, plot_run& run, bool with_reports);
// The status line: problem, grid or cycle and time, order, nodes, cells and error.
std::string status_string(const plot_run& run);
// The family of the style a kind draws with (stylefamily).
int style_family(int kind);

}  // namespace doplot
