// What plot execution needs of a run.
//
// Plot execution, the history store and the export writers run on the
// solver thread of a run, whose problem-data record belongs to solution
// control above this layer.  plot_run is their view of it: the run's plot
// collections, mesh, drawing styles and plot file, the evaluation records
// of the solver thread, the run state that goes into captions and file
// names, the settings that govern showing, and the services that only the
// run can give (panes, progress, fits, interrupts, the run log).  Solution
// control fills the fields before each showing and implements the
// services; a test fills them itself.  The defaults of the services do
// nothing, so a plot_run of fields alone draws, writes and exports without
// a window.
//
// The execution state that lives from one showing to the next (which pane
// group is on screen, the processor time of the last monitor display and
// the history times) is kept here too.
#pragma once

#include <functional>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/containers/dvector.h"
#include "base/containers/nvector.h"
#include "base/runtime/mutex.h"
#include "base/text/bfilio.h"
#include "base/text/bstring.h"
#include "base/text/bstringvector.h"
#include "drawing/drawing.h"
#include "drawing/plotstyle.h"
#include "plots/plotbase.h"
#include "plots/plotlists.h"

class compmesh;
class cell_record;
class cell_point;
class tree;
class evalproblem;
class evalcontext;
class PlotWindow;
class turnable_picture;
namespace fem {
class element;
class localize;
}  // namespace fem

// The families of plot styles, by index into plot_run::styles.
namespace stylefamily {
enum code : int { line = 0, grid = 1, contour = 2, surface = 3, history = 4, summary = 5 };
}  // namespace stylefamily

// The plot execution's view of one run.
class plot_run {
public:
    // Fields at their defaults, no collections lent.
    plot_run();
    plot_run(const plot_run&) = delete;
    plot_run& operator=(const plot_run&) = delete;
    virtual ~plot_run();

    // ---- what the run lends (not owned) ----
    plot_lists* lists = nullptr;       // plot, geometry and time records and the section lists
    compmesh* mesh = nullptr;          // the computational mesh
    plotstyle* styles = nullptr;       // the six styles of the families (stylefamily)
    bfilio* plotfile = nullptr;        // the plot file; null: pictures are not stored
    evalproblem* problem = nullptr;    // the evaluator's view of the run (time, solution, mode)
    evalcontext* ctx = nullptr;        // the solver thread's evaluation context
    fem::element* elem = nullptr;      // its element record
    fem::localize* point = nullptr;    // its local-point record
    const bstringvector* coord_names = nullptr;  // coordinate names (1..3 space, 4 time)
    Mutex* plot_lock = nullptr;        // the run's plot lock; null: none taken

    // ---- the run's texts ----
    bstring folder;                    // the script's folder (with its separator)
    bstring problem_name;              // the script's base name
    bstring title;                     // the TITLE text
    bstring header_text;               // base name + ".pde", two blanks, date and time
    bstring date_text;                 // the run's date and time
    bstring time_label;                // the history axis: the time name, or "STAGE"
    bstring axis_names[3];             // the pictures' names of x, y, z (ALIAS); empty: the coordinate's own
    std::uint8_t feature_shade = 255;  // FEATUREPLOT: the shade of lines inside one material; 255 not drawn

    // ---- the run's state ----
    int dimension = 2;                 // the space dimension
    int coord_code = 0;                // coordinate system code (5 XCYLINDER, 6 YCYLINDER)
    std::uint8_t time_dependent = 0;   // a time-dependent run
    std::uint8_t eigen = 0;            // an eigenvalue run
    int modes = 0;                     // modes of an eigenvalue run
    int stages = 0;                    // stages of a staged run (0 or 1: none)
    int stage = 1;                     // current stage
    int grid_number = 0;               // current grid
    int cycle = 0;                     // time-step cycle
    int order = 2;                     // basis order of the mesh cells
    double time = 0;                   // current time
    double timestep = 0;               // current time step
    double rms_error = 0;              // RMS error estimate of the current solution
    std::string shortfall;             // why the run has no answer ("" it has one): summaries say so

    // ---- the showing settings ----
    std::uint8_t hardmonitor = 0;      // monitors are written into the plot file
    std::uint8_t busymon = 0;          // monitors are shown at every call
    std::uint8_t pauseplots = 0;       // a pause box after each PLOTS group
    std::uint8_t silent = 0;           // no window: a hidden run (summaries are also printed)
    int colorcycle = 0;                // COLORCYCLE
    int thermal_colors = 0;            // THERMAL_COLORS
    std::uint8_t moving = 0;           // MOVING: pictures of a moving mesh
    int history_limit = 100000;        // HISTORY_LIMIT: the most stored history times
    std::uint8_t cdfdouble = 0;        // CDFDOUBLE: netCDF exports write doubles, not floats
    std::uint8_t surftags = 1;         // SURFTAGS: AcuMesh exports tag tetrahedron sides with their surfaces

    // ---- the execution state kept between showings ----
    std::uint8_t plots_shown = 0;      // the PLOTS pane group is on screen
    std::uint8_t monitors_shown = 0;   // the MONITORS pane group is on screen
    std::uint32_t last_monitor_ms = 0; // processor time of the last monitor display
    std::int32_t monitor_interval = 0; // the steady driver's spacing of monitor displays (ms of processor time)
    dvector history_times;             // the times of the history store, shared by every history
    std::uint8_t debug_drawing = 0;    // raised to 2 by an arithmetic error frame
    drawing eigen_canvas;              // the eigenvalue list's picture (pane 1)

    // ---- services (the defaults do nothing) ----
    // The window of a pane, null when the pane has none.  Never waits: a
    // hidden run has no windows, and a drawing without one takes the
    // layout's aspect ratio.
    virtual PlotWindow* pane_window(int pane);
    // The pane's picture count (shown in its corner).
    virtual void set_pane_count(int pane, int count);
    // Brings the PLOTS (1), MONITORS (2) or every (3) pane group to the screen.
    virtual void show_pane_group(int group);
    // How a pane is offered a picture to turn: a call with the picture (null:
    // none any more) that never waits; empty when the run's panes do not turn.
    virtual std::function<void(turnable_picture*)> pane_turner(int pane);
    // The progress box.
    virtual void progress_start(const char* label, int steps);
    virtual void progress_step(int n);
    // Polls the run's interrupt word (a pause waits, a stop raises).
    virtual void test_interrupt();
    // The run's tick in long loops (elapsed time and interrupts).
    virtual void tick();
    // Reports a problem the user may pass over (a file that cannot be opened).
    virtual void pause_quit(const char* message);
    // An output that could not be written (what and why): reported as
    // pause_quit reports, and the run ends with the unwritten-outputs outcome.
    virtual void unwritten(const char* what);
    // An information box with the product name as caption.
    virtual void info_box(const char* caption, const char* text);
    // A warning box.
    virtual void warning_box(const char* caption, const char* text);
    // Brings the fits of the list up to date at the current time and solution.
    virtual void validate_fits(const nvector& fits);
    // Marks the fits of the level and above for recomputation (a new mode).
    virtual void invalidate_fits(int level);
    // Makes mode m current (solution and eigenvalue of the mode).
    virtual void set_mode(int m);
    // Whether fit record k reads the solution, the eigenvalue or the mode, so
    // that in an eigenvalue run its value differs from mode to mode.
    virtual bool fit_reads_mode(int k) const;
    // The integral over the run's mesh of the trees (one per region) with the
    // rules of INTEGRAL; false when the run gives none (the plot mesh's
    // integral is used then).
    virtual bool mesh_integral(const treevector& trees, double& value);
    // Two status-panel lines ("Writing:" and the file); returns the first one's number.
    virtual int report_notice(const char* label, const char* value);
    // Removes the status-panel lines from that number on.
    virtual void clear_notice(int line);
    // A line of the run log.
    virtual void log(const char* text);
    // A printed value a user reads (summaries): the run log, and standard output in a hidden run.
    virtual void print_value(const char* text);

    // ---- derived ----
    // The style of a family.
    plotstyle* style(int family) const { return styles ? &styles[family] : nullptr; }
    // The context that validating a plot mesh needs.
    plot_context context() const;
    // The name of coordinate k (1..4), or "x", "y", "z", "t".
    const char* coord_name(int k) const;
    // Binds the evaluation context to the current time and solution.
    void bind_context();
    // Writes a plot group header of n entries (mesh counts, error, time, step, counters).
    virtual void put_group(int n);
    // Builds the mesh's cell finder when it is not built for the current mesh.
    virtual void ready_finder();

    // ---- evaluation at points of the mesh ----
    // Finds the cell holding (x, y, z) (tolerance in cell units), loads it
    // into the element record and places the point record there; the cell,
    // minus the nearest cell (loaded as well) for a point just outside, 0
    // when none was found (nothing loaded).
    int locate(double x, double y, double z, double tolerance);
    // In the axisymmetric systems (codes 5 and 6) raises a radial coordinate
    // below the domain's least length to it, as the plot meshes are moved off
    // the axis, so that terms such as dr(u)/r are evaluated beside the axis
    // rather than at r = 0; true when the point moved.
    bool off_axis(double xyz[3]) const;
    // Prepares the element and point records for a value without a cell (global values).
    void global_point();
    // The value of a tree at the placed point (eval_root, so a failure raises).
    double eval_here(tree* t);
    // The region of the loaded cell (1 for a global point).
    int cell_region() const;

private:
    std::unique_ptr<cell_record> find_record_;  // the cell the finder found last
    std::unique_ptr<cell_point> find_point_;    // the finder's point in it
};
