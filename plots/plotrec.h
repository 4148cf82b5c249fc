// Plot records: one per request of the PLOTS, MONITORS and HISTORIES
// sections, per SUMMARY and per export, and the time records of the FOR
// clauses that say when they are due.
//
// The script reader creates the records while it parses (plotrecvector::
// push, then plotrec::setup) and fills their options clause by clause; the
// analysis turns the plotted expressions into evaluation trees per region;
// solution control gives each record its pane and plot-file slot; the plot
// execution and the drawing of each kind read the options and keep their
// results in the record between showings.  All records of a run belong to
// the run's plot lists (plots/plotlists.h) and die with them.
//
// The record owns every tree it holds (the range limits, the history VS
// tree and the trees of the function, report and AT-point lists), its
// canvas and the kept 3-D surface.  The fields are grouped as: options set
// by the reader, then what the analysis, the run and the drawing fill in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/containers/dvector.h"
#include "base/containers/ivector.h"
#include "base/containers/lvector.h"
#include "base/containers/nvector.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "base/text/textloc.h"
#include "drawing/drawing.h"
#include "drawing/surfplot.h"
#include "drawing/viewrequest.h"
#include "expr/trees/treevector.h"
#include "numeric/geometry/bounds.h"
#include "numeric/geometry/dpoint.h"
#include "plots/pictures/turnview.h"
#include "plots/plotkinds.h"
#include "expr/records/recordlist.h"

class problem_base;

// The image formats of the graphic export clauses, in the order of the
// record's export_size and export_option pairs.
namespace imageformat {
enum code : int { png = 0, bmp = 1, xpm = 2, ppm = 3, emf = 4, eps = 5, count = 6 };
}  // namespace imageformat

// The names of the image formats, by code ("PNG", "BMP", "XPM", "PPM", "EMF", "EPS").
extern const char* const image_format_names[imageformat::count];
// The image format of a name (case ignored), -1 when it names none.
int image_format_of(const char* name);

// The run settings that a new record takes as its defaults (plotrec::setup).
struct plot_defaults {
    std::uint8_t notips = 0;       // "NOTIPS"
    std::uint8_t merge = 0;        // "PRINTMERGE"
    std::uint8_t show_minmax = 1;  // cleared by "NOMINMAX"
    std::uint8_t notags = 0;       // "NOTAGS"
    std::int32_t loglimit = 15;    // "LOGLIMIT" (its low 16 bits are kept)
    std::int32_t contours = 15;    // "CONTOURS" (its low 16 bits are kept)
    std::int32_t scheme = 0;       // 0 colour, 1 "MONO"/"GRAY", 2 "BLACK"
};

// Value limits and extremes of a plot's last evaluation.
struct plotrange {
    double lower = 0;     // the RANGE lower limit, +1e300 when none
    double data_min = 0;  // smallest value found
    double upper = 0;     // the RANGE upper limit, -1e300 when none
    double data_max = 0;  // largest value found
    double min_x = 0, min_y = 0;  // where the minimum was found
    double max_x = 0, max_y = 0;  // where the maximum was found
};

// One plot request.
class plotrec {
public:
    // ---- identity and options: set by the reader ----
    problem_base* owner = nullptr;        // the run that owns the record (not owned)
    std::uint8_t acumesh = 0;             // kind 13: write the ACUMESH variant instead of TECPLOT
    std::uint8_t array_plot = 0;          // the plotted function is array valued (array plot)
    std::uint8_t traces = 0;              // "TRACE" / "TRACES"
    std::uint8_t show_minmax = 0;         // annotate minimum and maximum ("NOMINMAX" clears it)
    std::uint8_t dropout = 0;             // "DROPOUT"
    std::uint8_t fixed_range = 0;         // "FIXED RANGE": the range is not widened by the data
    std::uint8_t has_format = 0;          // a "FORMAT" text was given
    std::uint8_t integrate = 0;           // report the integral of each plotted function
    std::uint8_t is_monitor = 0;          // the record belongs to "MONITORS"
    std::uint8_t matrix_valued = 0;       // the plotted function is a matrix (index-grid picture)
    std::uint8_t merge = 0;               // "MERGE" (1) / "NOMERGE" (0) of printed and exported files
    std::uint8_t has_file = 0;            // a "FILE" name was given
    std::uint8_t noheader = 0;            // "NOHEADER"
    std::uint8_t nolines = 0;             // "NOLINES"
    std::uint8_t norm = 0;                // "NORM"
    std::uint8_t notags = 0;              // "NOTAGS"
    std::uint8_t notips = 0;              // "NOTIPS"
    std::uint8_t paint = 0;               // "PAINT"/"PAINTED" (1), "NOPAINT" (0)
    std::uint8_t paint_regions = 0;       // grids: paint by region (1) or by material (0)
    std::uint8_t print = 0;               // "PRINT"/"EXPORT": also write the data as text
    std::uint8_t print_only = 0;          // "PRINTONLY": write the data, draw nothing
    std::uint8_t show_mesh = 0;           // "MESH": overlay the mesh
    std::uint8_t history_vs = 0;          // a HISTORY has a "VS" expression
    std::uint8_t integrate_surface = 0;   // SURF_/VOL_INTEGRATE (1) or AREA_/LINE_INTEGRATE (0)
    std::uint8_t mode_select = 0;         // eigen histories: 0 none, 1 modes as curves, 2 modes as points
    std::int16_t log_decades = 0;         // decades below the maximum on a log value axis ("LOG(n)")
    std::uint16_t base_index = 0;         // the record's plot-geometry record (1-based; 0 none)
    std::uint16_t contours = 0;           // contour levels ("CONTOURS", "LEVELS" = n)
    std::uint16_t print_points[3] = {};   // printed point counts per axis (0: the geometry's)
    std::uint16_t plot_number = 0;        // index in the run's vector (mode copies: their source's); 999 eigen summary
    std::uint16_t mode = 0;               // eigenmode shown, 1..modes; 0 when not tied to a mode
    std::uint16_t list_index = 0;         // position in the monitor, plot or export list
    std::uint16_t pen_width = 0;          // "PENWIDTH"
    std::uint16_t export_size[imageformat::count] = {};    // image size per format; 0 = not wanted
    std::uint16_t export_option[imageformat::count] = {};  // second value per format
    std::int32_t kind = plotkind::noplot; // kind code (plots/plotkinds.h)
    std::int32_t scheme = 0;              // colour scheme: 0 colour, 1 gray, 2 black
    std::uint8_t log_axes = 0;            // log axes: bit 1 first axis, 2 second, 4 value axis
    textloc command_pos;                  // where the request stands in the script
    textloc format_pos;                   // where the FORMAT text stands
    bstring file_name;                    // "FILE" name
    bstring format;                       // "FORMAT" text
    bstringvector captions;               // caption lines; line 1 is the title
    dvector levels;                       // explicit contour levels ("LEVELS = a, b, ...")
    viewspec view;                        // the 3-D view (VIEWPOINT, VIEWANGLE)
    tree* range_low = nullptr;            // RANGE lower limit expression (owned; null: none)
    tree* range_high = nullptr;           // RANGE upper limit expression (owned; null: none)
    bstringvector report_labels;          // labels of the REPORT items
    treevector report_exprs;              // REPORT expressions as written (null: a text line; owned)
    treevector functions;                 // plotted functions as written (owned)
    bstringvector function_labels;        // one label per plotted function
    treevector at_points;                 // HISTORY AT points (owned)
    ivector at_nodes;                     // per AT point: 0 literal point, else the named point's number
    tree* vs_expr = nullptr;              // HISTORY VS expression (owned; null: none)
    bstring vs_label;                     // label of the history's VS axis
    double window_length = 0;             // HISTORY WINDOW = n: the last n time units are drawn
    double window_from = 0;               // HISTORY WINDOW (a, b): the drawn interval
    double window_to = 0;
    plotrec* parent = nullptr;            // a mode copy: the record it was copied from (not owned)

    // ---- filled after the parse: analysis, run start, plot execution ----
    treevector report_trees;              // REPORT expressions after analysis (owned)
    treevector2 region_trees;             // per function, per region: the analysed tree (owned)
    lvector2 region_classes;              // per function, per region: the analysed tree's value class
    nvector fit_list;                     // fits the plotted expressions use
    std::uint16_t pane = 0;               // GUI pane that shows the record (0 none)
    std::uint16_t file_slot = 0;          // slot of the record's pictures in the plot file (0 none)
    std::uint16_t draw_count = 0;         // drawings made for the screen
    std::shared_ptr<void> cdf_writer;     // kind 12: the netCDF output's state (shared with mode copies)
    FILE* vtk_file = nullptr;             // kinds 13, 15-17: the open output while written (not owned)
    bstring export_name;                  // base name of the exported files
    double box[4] = {};                   // frame of the last drawing: xmin, ymin, xmax, ymax
    boundsrec bounds3d;                   // 3-D box of a surface plot
    plotrange limits;                     // value limits and extremes of the last evaluation
    dvector integrals;                    // per function: the integral reported under the picture
    dvector2 data2d;                      // per function: nodal values on the plot mesh
    dvector2 grid_data;                   // the two coordinate value sets of a 2-D GRID
    dpointvector vector_data;             // vector values at the sample points
    dvector2 line_data;                   // per function: values along the elevation path
    dpoint3vector at_positions;           // positions of the AT points of the last history drawing
    dvector vs_values;                    // history VS values, one per stored time
    dvector levels_used;                  // contour levels of the last drawing
    dpointvector label_points;            // label positions along contours and curves
    dvector3 history;                     // per function (or mode), per AT point (or mode): values over time
    dvector2 history_integrals;           // per function, per history column: integral over the drawn span
    drawing canvas;                       // the canvas of the record's pictures (no window until a pane takes it)
    std::unique_ptr<surfplot> surface;    // kind 4: the 3-D surface of the last drawing, kept for rotation
    // ---- the rotate window ----
    std::unique_ptr<turnable_picture> turner;  // kinds 4 and 6: the picture as its pane offers it for turning (null: not offered)

    // Empty lists and strings, every flag and number 0, the default view.
    plotrec();
    plotrec(const plotrec&) = delete;
    plotrec& operator=(const plotrec&) = delete;
    // Destroys the owned trees.
    ~plotrec();

    // A new record's identity and run defaults: kind, owner, number, paint
    // flag, and notips, merge, min-max, notags, log limit, contour count
    // (low 16 bits) and colour scheme from the defaults.
    void setup(std::uint16_t number, int kind, std::uint8_t paint, problem_base* owner, const plot_defaults& d);
    // Copies every option of the source (flags, numbers, kind, positions,
    // strings, captions, levels, view, labels, AT nodes, windows) and deep
    // copies of its trees; results, mode and parent are left as they are.
    void copy(const plotrec& source);
    // Sizes the history buffers to F functions by N points (each buffer empty).
    void size_history(int functions, int points);
};

// The run's plot records (1-based; record i has plot number i unless it is
// a mode copy), grown by 32 slots at a time.
using plotrecvector = record_list<plotrec, 32>;

// One FOR clause of a time-dependent run: when its plots are due.
struct timerec {
    std::uint8_t is_monitor = 0;  // the clause belongs to "MONITORS"
    std::int32_t cycle = 0;       // FOR CYCLE = n: every n steps; 0 when the clause lists times
    std::int32_t next_cycle = 0;  // step at which the clause is next due (cycle form)
    std::int32_t next_time = 0;   // 1-based index of the next due time (time form); 0 before first use
    dvector times;                // the listed times, in the order written
    nvector plots;                // plot numbers of the pictures and monitors it governs
    nvector exports;              // plot numbers of the exports it governs
};

// The run's time records, grown by 10 slots at a time.
using timerecvector = record_list<timerec, 10>;
