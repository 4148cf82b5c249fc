// The problem-data record of a run.
//
// pdedat is the record of one run of one script: what the reader fills
// (the problem description of reader/problemrec.h, which it derives from),
// the coordinate-system record it lends the reader, and what the run stages
// add: the link to its solver thread (interrupt word, stop code, run log,
// worker count), the run state the drivers advance (stage, grid number,
// cycle, time, error norms), the owned problem objects (the mesh and the
// script parser; the domain and the analysed problem are the reader's
// parts), the handles of its status lines, the six drawing styles, the plot
// file and the locks of the parts that other threads touch.  The solver
// thread creates a new record at every parse and deletes it at the next
// parse or at close; a record made without a thread (tests, tools) polls
// nothing and logs nowhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "base/runtime/mutex.h"
#include "base/text/bfilio.h"
#include "base/text/bstring.h"
#include "drawing/drawing.h"
#include "drawing/plotstyle.h"
#include "drawing/viewrequest.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/cmatrix.h"
#include "fem/assembly/linearsetup.h"
#include "fem/elements/metrics.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/meshrun.h"
#include "numeric/solvers/sparsecg.h"
#include "numeric/sparse/sparsemx.h"
#include "plots/pictures/statuspic.h"
#include "reader/problemrec.h"
#include "solve/estimate/measures.h"
#include "solve/fits/fitrecords.h"
#include "solve/fits/fitservices.h"
#include "solve/fits/fitsets.h"
#include "status/panellayout.h"

class PDEThread;
class ServiceThreadVector;
class run_matrix_owner;
class parse_pde;
class plot_run;
class run_analysis;
class status_plot_record;
struct evalspace;

// The problem-data record of one run.
class pdedat : public problem_record {
public:
    // A record without a thread (stage 1).
    pdedat();
    // The record of a run of the thread: problem name, script folder, stage
    // and whether the script runs as one entry of a BATCH list.  Binds the
    // thread's own evaluation workspace.
    pdedat(PDEThread* thread, const bstring& name, const bstring& folder, int stage, bool batch);
    // Frees the mesh, then the parser, then the reader's parts.
    ~pdedat() override;

    // ---- the reader's coordinate services ----
    // The coordinate keyword through the coordinate-system record.
    int select_coordinates(const char* keyword, int count) override;
    // Builds the coordinate system and registers its names and derivative operators.
    void build_coordinates(coordinate_sink& sink) override;
    // Registers the time coordinate once.
    void time_coordinate(coordinate_sink& sink) override;
    // The radial coordinate of a two-dimensional cylinder (the other one is its axis).
    int radial_coordinate() const override {
        return metric.kind == 2 && dimension == 2 ? (metric.axis == 1 ? 2 : 1) : 0;
    }
    // The coordinate system's factor of integrands (null before the build).
    const tree* integral_weight() const override { return metric.integral_factor; }

    // ---- evaluation hooks ----
    // The value of a TABLE leaf: the script's data tables interpolated at its selectors.
    double table_value(tree* node, evalcontext& ctx) override;
    // The value of an EVAL node: its expression in the mesh cell holding its
    // point, with the calling thread's fourth context, element and point
    // record; a point outside the mesh (or no mesh yet) is a script error at the node.
    double eval_at_point(tree* node, evalcontext& ctx) override;
    // VAL records: the fitted expression of the region at the VAL point, in
    // the cell holding it (0 outside the mesh); the other fits from the run's
    // fit results, a stale record computed first (solve/fits/fitrecords.h).
    fitview fit(int k, evalcontext& ctx) override;
    // Transfer values: the item of the node's transfer file interpolated on
    // the file's mesh at the current point (evalat.h).
    double transfer_value(tree* node, evalcontext& ctx) override;
    // A point outside a transfer file's mesh is reported and the run goes on
    // to the script error that follows.
    void transfer_report(const char* message) override { pause_quit(message, true); }
    // Builds the mesh's cell finder once per mesh, so that several threads may
    // search it; a pool (given from the run thread only) shares out the build.
    void ready_finder(ServiceThreadVector* pool = nullptr);

    // ---- interrupts, stop codes and problem reports ----
    // Polls the thread's interrupt word: a pause waits, close throws code
    // 101, halt code 107 (the word reset by compare-exchange, so a newer
    // request is not lost); other values are returned.  0 without a thread.
    int test_interrupt();
    // The elapsed-time line (at most once a second), then test_interrupt.
    int tick();
    // Updates (handle != 0) or creates the "Elapsed Time" line.
    void elapsed_time(int handle);
    // The run's graded stop code (the thread's; 0 without a thread).
    int stop_code() const;
    // Reports a problem the user may continue past: interactive runs ask
    // Continue or Edit (Edit throws code 255); batch and silent runs, which
    // cannot ask, log it and go on (go_on) or end the run without its answer
    // (PDEThread::stop_at_warning).
    void pause_quit(const char* message) override;
    void pause_quit(const char* message, bool go_on);
    // A warning that never stops the run: asked as pause_quit in a window,
    // told on standard error and in the log when hidden.
    void warn(const char* message) override;
    // Writes the text stamped to the run log (nothing without a thread).
    void log_message(const char* text, const char* extra = nullptr);

    // ---- status reports ----
    // 1 the steady column, 2 the time-dependent column, 3 the eigenvalue column; others nothing.
    void do_status(int kind);
    void ss_status();
    void tr_status();
    void eig_status();

    // ---- status plots ----
    // The record of one of the page's status plots (null without a thread or
    // a host that keeps the plot).
    status_plot_record* status_plot(status_plot_slot plot) const;
    // Appends the values to traces 0, 1, ... of a status plot, each one past
    // its trace's last x, as far as the plot has traces; then trims the plot
    // to its window.
    void plot_next(status_plot_slot plot, std::initializer_list<double> values);
    // Appends the live node and cell counts to the node plot.
    void plot_grid() { plot_next(PLOT_NODES, {double(live_nodes()), double(live_cells())}); }
    // Starts the error plot of a run with n traces: the target line at
    // ERRLIM, the lower limit ERRLIM x OVERSHOOT.
    void start_error_plot(int traces);

    // ---- plot groups and drawing styles ----
    // Writes one group header of `plots` plots to the plot file.
    void put_group(std::uint16_t plots);
    // Re-initialises the six styles and sets their frame modes 3, 5, 3, 3, 5, 5.
    void frames();
    // Sets both text sizes of all six styles (below 1: 40 and 45).
    void set_textsize(int first, int second);
    // Sets the font of all six styles for an index 0..2; others change nothing.
    void allfonts(int index);
    // The font of that name ("Arial", "Times", "Courier", any case); others change nothing.
    void allfonts(const char* name);

    // ---- PDE sets ----
    // Makes the list the current set; 1 when NONLINEAR is on or a listed
    // variable carries the analysis' nonlinear mark, else 0.
    std::uint8_t set_nonlinear(const nvector& list);
    nvector current_set;             // variable numbers of the PDE set being solved

    // ---- the run's solution data ----
    // What the drivers solve for and the discrete system they build: the
    // nodal values, the assembly of the current mesh with its equation map,
    // the global vectors, the run matrices, the linear solver's record and
    // set-up, the work-vector pools, the variable ranges and the PDE sets.
    dvector2 values;                 // current values: [variable][node] (the evaluator's solution)
    std::unique_ptr<fem::assembly> assembler;  // the assembly of the current mesh (null before the solve stage)
    std::uint8_t mapped = 0;         // the assembler's map is that of the current mesh
    dvector source;                  // source vector S
    dvector opvec;                   // operator vector F
    dvector rhs;                     // residual r = S - F (row-scaled when rhs_scaled)
    dvector lscale, rscale;          // row and column scale factors of the system
    dvector correction;              // the last linear solution x (scaled: times rscale for the values' units)
    std::uint8_t rhs_scaled = 0;     // rhs is multiplied by lscale
    // A column entry J(row, column) of a fixed value row's unknown, taken out
    // of the matrix to keep it symmetric; the residual carries it instead
    // (factor = J(row, column) / J(column, column)).
    struct eliminated_entry {
        int row = 0, column = 0;
        double factor = 0;
    };
    std::vector<eliminated_entry> eliminated;
    std::vector<int> flipped_rows;   // fixed value rows negated to match their variable's row sign
    // One row of each variable that only an added constant fixes (a steady solve):
    // held at its value, its correction 0, so that the rest of the system is regular.
    std::vector<int> pinned_rows;
    // The run matrices: 1 the node graph, 4 the system matrix J, 5 the time
    // Jacobian, 7 the fit matrix; the others are spare.
    fem::cmatrix matrix1, matrix2, matrix3, matrix4, matrix5, matrix6, matrix7, matrix8;
    std::unique_ptr<run_matrix_owner> matrix_owner;  // what the run matrices report to (made by the solve stage)
    sparsecg_control cgcontrol;      // the iterative solver record of the run
    fem::linear_setup linsetup;      // method, preconditioner kind and its data of the system matrix
    dvectorpool vecpool1, vecpool2;  // work vectors of the solver and the threads
    dvector var_ranges;              // per variable: its range of values (errors and scaling are relative to it)
    dvector var_resnorms;            // per variable: the residual norm of the last Newton step
    dvector var_scales;              // per variable: its value-row scale
    dvector row_signs;               // per variable: the sign of its matrix rows
    nvector2 pde_sets;               // the PDE sets (variable numbers), solved in order
    nvector final_set;               // the final set, solved once after the regrid loop
    std::uint8_t nonlinear = 0;      // the current set needs Newton iteration
    std::uint8_t fits_held = 0;      // the operator vector keeps the fits it last read (line-search trials)
    double front_error = 0;          // the error of the FRONT items
    ranfstate rng;                   // the run's own generator (symmetry probes); seeded alike every run
    // What the last solves reported (the driver's steps, the tests and the run log read them).
    std::uint8_t linear_stopped = 0;    // the last linear solve was ended by the user's stop
    std::uint8_t linear_capped = 0;     // the last linear solve reached its iteration limit
    std::uint8_t linear_failed = 0;     // a linear solve failed for good: the run has no answer, nothing more is solved
    std::uint8_t newton_converged = 0;  // the last Newton iteration met its bound
    int newton_steps = 0;               // steps of the last Newton iteration
    int linear_passes = 0;              // solves of the last linear set
    double newton_error = 0;            // the error of the last Newton step or linear pass
    double least_step = 1;              // the shortest step length the line search took in this steady solve
    // Called by the steady driver after each pass's error estimate, before the
    // regrid test (the plots and monitors that show the pass may hook here); may be empty.
    std::function<void(pdedat&)> pass_report;

    // The solver thread's worker pool (null without a thread or before the pool starts).
    ServiceThreadVector* worker_pool() const;
    // ---- the run's memory figure ----
    // The bytes the run holds / 1024: the solver thread's count plus its
    // workers' (a block a worker allocates for a job is often freed by the
    // solver thread, which moves its bytes from one count to the other); never below 0.
    long run_kbytes() const;
    // The assembly's view of the run: the mesh, the analysed problem, this
    // record as evaluator, the boundary-condition lookup of the domain, the
    // periodic images (IMAGE, with their pairings' sign words), the contact
    // twins (TWIN) and the simplex variables.
    void fill_assembly_input(fem::assembly_input& in);
    // The condition index of a variable on a mesh side's boundary id (0 none):
    // the id names a joint in one dimension, an edge in two and a face of the
    // built domain in three.
    int side_condition(int boundary, int variable) const;
    // Builds the assembler of the current mesh and maps it (numbering,
    // pattern, colouring); sizes values to the node count.  Call after every mesh change.
    void map_equations();
    // The equation map of the current mesh (map_equations first).
    const fem::equation_map& equations() const { return assembler->equations(); }
    // The nodal unknown vector of the current values.
    void pack_values(dvector& u) const { assembler->pack(values, u); }
    // The current values from the nodal unknown vector (only rows of the map are written).
    void unpack_values(const dvector& u);
    // Resizes every variable's nodal vector to the mesh's node capacity, keeping the
    // values; a scalar variable's and a constraint multiplier's slot holds one value.
    void size_values();
    // Value slots: nodal variables, then scalar variables, then constraint multipliers.
    int value_slots() const;
    // The current value of the unknown of row k of the equation map.
    double& row_value(int k) {
        const fem::equation_map& q = assembler->equations();
        int n = q.row_node[k];
        return values[q.row_variable[k]][n > 0 ? n : 1];
    }
    // Copies the analysis' activity table and global flags into the evaluator's view.
    void bind_activity();

    // ---- eigenvalue runs (solve/eigen/eigensol.h) ----
    // The subspace vectors, one value set per vector ([variable][node]), which
    // the mesh carries through its refinements; evalproblem::eigenvectors
    // points at them.  Sized once per run (the mesh keeps their addresses).
    std::vector<dvector2> subspace_vectors;
    int eigen_passes = 0;            // subspace passes on the last mesh
    double eigen_change = 0;         // the last pass's relative eigenvalue change

    // ---- error estimation (solve/estimate/measures.h) ----
    measures::measure_state measure_data;  // error factors, ranges and work vectors of the estimates

    // ---- nodes and cells of the current mesh ----
    int live_nodes() const;
    int live_cells() const;

    fem::metrics metric;             // the coordinate system
    PDEThread* thread = nullptr;     // the owning solver thread (null: none)
    bstring problem_name;            // the problem name: title of boxes, base of output names
    bstring folder;                  // the script's folder
    bstring header_text;             // name + ".pde", two blanks and the parse's date and time
    bstring date_text;               // the parse's date and time
    std::uint8_t batch_entry = 0;    // the script runs as one entry of a BATCH list
    std::uint8_t domain_only = 0;    // the run was started by the Domain button
    std::uint8_t plots_flag = 0, plots_flag2 = 0;

    // Settings the size stage completes.
    std::uint8_t mesh_basis = 0;     // basis selector of the mesh cells
    std::uint8_t linear_basis = 0;   // the linear basis of the dimension
    int nregions = 0;                // regions of the domain
    int regrid_limit = 0;            // the regrid limit in force
    int grid_number = 0;             // number of the current mesh
    int cycle = 0;                   // time-step cycle counter
    int nvectors = 0;                // iteration vectors of an eigenvalue run
    int total_vars = 0, total_unknowns = 0;
    int pde_set = 0;                 // PDE set being solved: 0 none, n > 0 set n, negative the final set
    bool squeeze = false;            // the squeeze decision
    double halt_dt = -1, halt_ratio = 1e-9;
    double rms_xerror = 1, max_xerror = 1, rms_terror = 0, max_terror = 0;
    double resolve_error = 0;
    int errlim_ref = 0, xerrlim_ref = 0, terrlim_ref = 0;  // identifier numbers of ERRLIM, XERRLIM, TERRLIM

    // Status-line handles (0: the line does not exist).
    int elapsed_line = 0, stage_line = 0, grid_line = 0, nodes_line = 0, cells_line = 0, unknowns_line = 0;
    int mem_line = 0, rms_xerror_line = 0, max_xerror_line = 0, rms_terror_line = 0, max_terror_line = 0;
    int resolve_line = 0, set_line = 0, time_line = 0, dt_line = 0, cycle_line = 0;
    std::uint32_t status_cpu_ms = 0;

    plotstyle styles[6];             // the drawing styles of every plot
    status_picture status_pic;       // the mesh pane's status picture (solve/runstatus.h)
    // The mesh builders' debug drawing: the status drawing itself, so that
    // the mesh pane shows whichever of them was drawn last.
    drawing& debug_draw = status_pic.canvas;
    viewspec debug_view;             // the view of the debug drawing's three-dimensional pictures
    bfilio* plotfile = nullptr;      // the plot output file (the thread's; null: none)
    int plot_groups = 0;             // the last plot group number given
    std::unique_ptr<compmesh> mesh;  // the computational mesh (owned)
    std::unique_ptr<::domain> built_domain;  // a layered run's three-dimensional domain (owned; null before the grid stage)
    std::unique_ptr<parse_pde> script_parser;  // the reader of the script (owned)
    std::unique_ptr<run_analysis> analysis;    // the analysis' view of the record (owned; null before the analysis)
    evalspace* workspace = nullptr;  // the solver thread's workspace, bound to this record
    std::vector<fit_cover> fit_covers;  // the evaluation sets of fit k at k - 1 (filled at the analysis)

    // ---- fit records: results, valid flags and the fit system (solve/fits/fitrecords.h, solve/fits/fitcompute.h) ----
    fit_results fitres;              // per fit: node, cell or scalar results, valid flags, signatures
    fitting::val_jacobians val_derivatives;  // the analysis' derivatives of VAL trees by variable
    // VAL record k at the context: the region's tree at the VAL point in the
    // cell holding it (0 outside the mesh), with the derivative vectors by
    // variable when asked; nothing shared is written.
    fitview val_point(int k, evalcontext& ctx, dvector2* derivs);
    double fit_tolerance = 1e-6;     // relative tolerance of the fit solve
    int fit_iterations = 500;        // iteration limit of the fit solve
    // The lumped value of LUMP record k in the context's cell.
    double fit_lumped(int k, evalcontext& ctx) override;
    // Whether record k is a boundary position.
    bool fit_has_bpos(int k) override;
    // The coordinate along the axis (1..3) of record k's boundary at the point; 0 when none is met.
    double fit_bpos(int k, int axis, double x, double y, double z) override;
    // Whether region r lies in the evaluation set of an integral record (a fit_cover; null: every region).
    bool integral_covers(const void* record, int region) override;
    // How a boundary integral of fit k treats boundary b of region r: 1 integrated, 0 not.
    int boundary_role(int k, int region, int boundary) override;

    // ---- moving meshes ----
    // Coordinate k (1 x, 2 y, 3 z) of mesh node n where it is now (a named
    // point tied to a joint's node follows the node as the mesh moves); 0 for
    // a node the mesh does not have.
    double node_position(int n, int k) override;

    // ---- plot execution (solve/runplots.h) ----
    std::unique_ptr<plot_run> plot_link;  // plot execution's view of the run and its history store; made at the first showing

    Mutex mutex1;                    // the source-assembly workers ("cell_source")
    Mutex mutex2;                    // the operator-assembly workers ("cell_operate")
    Mutex status_mutex;              // the status reports and the plot writers
    Mutex finder_mutex;              // the build of the mesh's cell finder
    std::atomic<int> finder_grid{0}; // the grid number whose finder is built; 0 none

    // The record as the mesh sees its run.
    class mesh_link : public mesh_run {
    public:
        explicit mesh_link(pdedat& p) : p_(p) {}
        void test_interrupt() override { p_.tick(); }
        int pause_quit(const char* message) override {
            p_.pause_quit(message, false);
            return 1;
        }
        // The build's warnings: told as the run's warnings are, and the run goes on.
        void warn(const char* message) override { p_.warn(message); }
        meshbasis::selector basis_code() const override;
        int ngrid() const override { return p_.run.ngrid > 0 ? p_.run.ngrid : 10; }
        bool breaks() const override { return p_.run.breaks != 0; }
        void build_features(::domain& d, int ngrid) override;
        drawing* debug_drawing() override { return &p_.debug_draw; }
        bool debug_grid() const override { return p_.run.debug[dbg::grid] != 0; }
        void progress_start(const char* title, int total) override;
        // Moves the progress box forward to count (the box only steps forward).
        void progress_update(int count) override;
        void progress_increment(int step) override;
        // The "Nodes" and "Cells" lines, when the status panel shows them.
        void report_counts(int nodes, int cells) override;
        // The node plot: reset to its two traces, and a point on each.
        void node_plot_reset() override;
        void node_plot_add(double nodes, double cells) override { p_.plot_next(PLOT_NODES, {nodes, cells}); }
        bool domain_only() const override { return p_.domain_only != 0; }
        int debug_refine() const override { return p_.run.debug[dbg::refine]; }
        double dead_share() const override { return p_.run.deadshare; }
        // The mesh transfer of the script (TRANSFERMESH), null when none.
        const mesh_import* mesh_source() const override;
        // The imported time and step become the run's start time and first step.
        void transfer_time(bool has_time, double time, bool has_step, double step) override;
        // The run's pool, for the checks of a large mesh.
        ServiceThreadVector* worker_pool() const override { return p_.worker_pool(); }
        // The mesh in the mesh pane (solve/runstatus.h).
        void status_mesh(const compmesh& m, const char* title) override;
        // The context the mesh steps evaluate surfaces in: the run's domain's
        // (in a layered run the plan domain's, where its surfaces are evaluated).
        evalcontext* eval_context() override { return &p_.domain.evaluation_context(); }
        // The layered build's mesh of surface s while it builds (null outside it).
        const compmesh* surface_mesh(int s) const override;
        void cross_layers(int s, dpoint p, double gap) override;

    private:
        pdedat& p_;
        int progress_ = 0;  // count of the started progress
    };
    mesh_link mesh_host{*this};

    // The record as the domain sees its run: problems reported as the run
    // reports them, polls and progress through the record.
    class domain_link : public record_domain_host {
    public:
        explicit domain_link(pdedat& p) : p_(p) { owner = &p; }
        void pause_quit(const char* message) override { p_.pause_quit(message, false); }
        void poll() override { p_.tick(); }
        void progress(const char* title, int step, int n) override;
        // The domain review (control::review_domain).
        void review(const ::domain& d) override;
        // The domain in the mesh pane (solve/runstatus.h).
        void status_domain(const ::domain& d, const char* title) override;
        // The same with a mark at a point (the layered domain's reports).
        void status_domain_at(const ::domain& d, const char* title, dpoint at) override;
        // The layered build's notices: the run host's information box, no caption.
        void info_box(const char* text) override;
        // The layered build's debug pictures, under "DOMAIN" debugging (solve/runstatus.h).
        void debug_domain(const ::domain& d, const char* title, bool pause) override;

    private:
        pdedat& p_;
    };
    domain_link domain_host_link{*this};

private:
    // The common part of the constructors.
    void construct();
    // Appends a report line and returns its handle (0 without a host).
    int report(const char* label, const char* value);
    int report_int(const char* label, long v);
    int report_double(const char* label, double v);
    // The "Nodes"/"Nodes>Limit", "Cells", "Unknowns" and "Mem(K)" lines.
    void size_lines();
    // The set line.
    void set_line_report();
    int own_stop_code_ = 0;
};
