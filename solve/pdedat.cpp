// The problem-data record: construction and destruction, the coordinate
// services it lends the reader, interrupts and problem reports, the status
// report lines, the plot-group header and the drawing styles.
#include "solve/pdedat.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <strings.h>
#include <string>
#include <thread>

#include "base/runtime/clocks.h"
#include "base/runtime/platform.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "fem/elements/basis.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/meshdebug.h"
#include "reader/rdpde.h"
#include "expr/eval/celleval.h"
#include "expr/eval/evalat.h"
#include "expr/eval/treeval.h"
#include "solve/runanalysis.h"
#include "expr/analysis/formulas.h"
#include "solve/evalspace.h"
#include "solve/fits/fitcompute.h"
#include "solve/fits/fitservices.h"
#include "solve/control.h"
#include "solve/pdethread.h"
#include "solve/runmatrix.h"
#include "plots/plotrun.h"
#include "status/plotrecord.h"

// Sets up and tears down the record that one run, or one stage of a run, works on, and carries the
// services other parts call through it. Both constructors go through construct, which ties the
// mesh, domain and metric to the record; the destructor releases them in dependency order. Point
// evaluation goes through ready_finder, then locate, then the expression evaluator, using the
// fourth set of records in the calling thread's workspace. Status, progress and warnings go to the
// run's host through thread; with no thread most of them do nothing or fall back to a plain
// default. The link classes at the end pass requests from the mesh and the domain on to this
// record.
pdedat::pdedat() { construct(); }

// The stage, the batch flag and the names are set before construct runs, because construct raises
// a stage below 1 to 1. What depends on the run (workspace, plot file, options, status plots)
// follows once the record is built.
pdedat::pdedat(PDEThread* t, const bstring& name, const bstring& dir, int stage_number, bool in_batch) {
    thread = t;
    stage = stage_number;
    batch_entry = in_batch ? 1 : 0;
    problem_name.assign(name.c_str());
    folder.assign(dir.c_str());
    construct();
    if (t) {
        workspace = t->own_workspace();
        // Ties the thread's workspace to this record. The destructor undoes it, so a workspace
        // does not keep pointing at a record that has gone.
        if (workspace) workspace->bind(*this);
        plotfile = &t->plot_file();
        syntax_only = t->options().syntax_only ? 1 : 0;
        fault_level = t->options().fault_level;
        // A new record starts with empty status plots (the run starts each afresh as it comes to it).
        for (status_plot_slot s : {PLOT_ERRORS, PLOT_NODES, PLOT_TIMESTEP})
            if (status_plot_record* r = status_plot(s)) r->clear();
    }
}

// Shared by both constructors. It does not touch thread, so it also serves a record made without a
// run.
void pdedat::construct() {
    QV_TRACE("pdedat::constructor");
    metric.owner = this;
    solution = &values;
    fitting::register_services();
    ranf_seed(rng, 1);
    if (stage < 1) stage = 1;
    mesh = std::make_unique<compmesh>(&mesh_host, meshbasis::tri3, true, true);
    // Refinement keeps the links across periodic and contact boundaries.
    mesh->link_splits = 1;
    // Mesh and domain reach each other and this record through plain pointers to members. They
    // stay valid only while the record lives at the same address.
    mesh->dom = &domain;
    domain.host = &domain_host_link;
    frames();
    set_textsize(35, 42);
    debug_draw.setstyle(&styles[0]);
}

pdedat::~pdedat() {
    QV_TRACE("pdedat::destructor");
    // The mesh debug display must not keep drawing into a record that has gone.
    meshdebug::release_drawing(&debug_draw);
    // The assembler points at the mesh and the analysed problem: it goes first.
    assembler.reset();
    // The mesh points at the domain and the evaluators at the parameters: it goes first.
    mesh.reset();
    // The workspace may since have been bound to another record, for instance that of a later
    // stage; that binding must be left alone.
    if (workspace && workspace->problem == this) workspace->problem = nullptr;
    // The analysed problem is bound to the analysis' view: it goes before the view.
    own_forms.reset();
    // Cleared with own_forms, so that nothing called during the rest of the teardown can follow it
    // to a released problem.
    forms = nullptr;
    analysis.reset();
    script_parser.reset();
}

// Returns what the metric gives for the keyword; a result of 0 or less leaves the dimension as it
// was. The name list is padded to seven entries because later code indexes fixed slots, such as
// slot 4 for the time name.
int pdedat::select_coordinates(const char* keyword, int count) {
    QV_TRACE("pdedat::select_coordinates");
    int d = metric.get_metric(keyword, count, coord_names);
    if (coord_names.count() < 7) coord_names.resize(7);
    if (d > 0) dimension = d;
    return d;
}

// The list is padded before the call so the metric can index it, and again afterwards in case the
// metric left it shorter. The dimension is then taken from the metric, and coords_built records
// that the coordinates exist.
void pdedat::build_coordinates(coordinate_sink& sink) {
    QV_TRACE("pdedat::build_coordinates");
    if (coord_names.count() < 7) coord_names.resize(7);
    metric.coords(sink, coord_names);
    if (coord_names.count() < 7) coord_names.resize(7);
    dimension = metric.dimension;
    coords_built = 1;
}

void pdedat::time_coordinate(coordinate_sink& sink) {
    QV_TRACE("pdedat::time_coordinate");
    if (coord_names.count() < 7) coord_names.resize(7);
    // Slot 4 holds the name of the time coordinate; a name already there is kept, and T is the
    // default.
    if (coord_names[4].length == 0) coord_names[4].assign("T");
    metric.timecoord(sink, coord_names);
}

// ---- evaluation hooks ----

double pdedat::table_value(tree* node, evalcontext& ctx) {
    // Without an analysed problem, or without tables in it, the base class answers.
    if (!forms || !forms->params.tables) return evalproblem::table_value(node, ctx);
    return treeval::eval_table(ctx, node, *forms->params.tables);
}

namespace {
// The share of the machine's memory beyond which the grid stage stops.
constexpr double grid_memory_share = 0.85;
}  // namespace

namespace {

// Finds the mesh cell holding the point record's position (tolerance in cell
// units), loads it into the workspace's fourth element and places the point
// at its natural coordinates there (the physical point stays the one asked
// for); 0 or less when the point lies outside the mesh (nothing loaded).
int locate(pdedat& p, evalspace& w, localize& q, double tolerance) {
    // No mesh, no grid yet or no live cell counts as not found, so the finder is not built over an
    // empty mesh.
    compmesh* m = p.mesh.get();
    if (!m || p.grid_number < 1 || p.live_cells() < 1) return 0;
    p.ready_finder();
    if (!w.find_point) w.find_point.reset(make_cell_point(&w.find_record));
    cell_point& r = *w.find_point;
    r.set_element(&w.find_record);
    r.point[0] = q.x, r.point[1] = q.y, r.point[2] = q.z;
    int c = m->cellfinder.find_cell(r, tolerance);
    if (c <= 0) return c;
    m->load_cell(w.find_record, c);
    fem::element& e = w.elements[3];
    // The element is set up again only when the mesh's basis has changed or it has no shape yet;
    // repeated searches on one mesh skip that cost.
    if (e.basis != m->basis || e.shape == nullptr) e.setup(fem::basis_selector(m->basis));
    fem::load_cell(e, w.find_record);
    // Placing the point at its natural coordinates can move x, y and z to the position the cell's
    // shape gives, so the coordinates asked for are saved here and put back afterwards.
    double xyz[3] = {q.x, q.y, q.z};
    q.set_element(&e);
    q.set_natural(r.natural);
    q.x = xyz[0], q.y = xyz[1], q.z = xyz[2];
    return c;
}


// The run's mesh as EVAL searches it: the calling thread's fourth context,
// element and point record; a found cell is loaded into the element and the
// point placed at its natural coordinates there.
class mesh_site : public eval_site {
public:
    // Keeps references only, so it must not outlive the evaluation it is built for. The node is
    // held so that an error can be reported at the place in the script that asked.
    mesh_site(pdedat& p, evalspace& w, tree* node) : p_(p), w_(w), node_(node) {}
    evalcontext& context() override { return w_.contexts[3]; }
    element& cell() override { return w_.elements[3]; }
    localize& point() override { return w_.points[3]; }
    bool has_mesh() override { return true; }

    int find_cell(localize& q, double tolerance) override {
        QV_TRACE("pdedat::find_cell");
        // A missing mesh is told apart from a point outside the mesh, since locate gives 0 or less
        // for both. Neither case returns: outside throws.
        if (!p_.mesh || p_.grid_number < 1 || p_.live_cells() < 1)
            outside(q, "EVAL at (", ")\n needs a mesh: there is none yet");
        int c = locate(p_, w_, q, tolerance);
        if (c <= 0) outside(q, "EVAL Point (", ")\n is Outside the Mesh");
        return c;
    }

    // A cell number outside the list gives region 0 instead of reading past the array.
    int cell_region(int c) override {
        compmesh* m = p_.mesh.get();
        return m && c >= 1 && c <= m->CELLREG.count() ? m->CELLREG[c] : 0;
    }

private:
    pdedat& p_;
    evalspace& w_;
    tree* node_;

    // Lists as many coordinates as the problem has dimensions, or three when the dimension is not
    // set. In two dimensions the point (1.5, 2) gives "EVAL Point (1.5, 2)" and then the tail on a
    // new line.
    [[noreturn]] void outside(const localize& q, const char* lead, const char* tail) {
        std::string msg = lead;
        char num[40];
        int d = p_.dimension >= 1 && p_.dimension <= 3 ? p_.dimension : 3;
        const double xyz[3] = {q.x, q.y, q.z};
        for (int k = 0; k < d; ++k) {
            std::snprintf(num, sizeof num, "%s%g", k ? ", " : "", xyz[k]);
            msg += num;
        }
        msg += tail;
        Thrower::node_error(node_, msg.c_str());
    }
};

}  // namespace

// Builds the cell finder at most once per grid, however many threads ask. The first test takes no
// lock; a thread that fails it waits for the mutex and tests again, since another may have built
// the finder meanwhile. The grid number is stored with release order after the build, so a thread
// that reads it with acquire order also sees the finished finder. A mesh changed under the same
// grid number is not noticed unless the finder's built flag is cleared.
void pdedat::ready_finder(ServiceThreadVector* pool) {
    if (!mesh) return;
    if (finder_grid.load(std::memory_order_acquire) == grid_number && mesh->cellfinder.built) return;
    MutexLocker lock(&finder_mutex, "pdedat::ready_finder");
    if (finder_grid.load(std::memory_order_relaxed) == grid_number && mesh->cellfinder.built) return;
    mesh->cellfinder.build_finder(mesh.get(), 0, pool);
    finder_grid.store(grid_number, std::memory_order_release);
}

// The site lives on the stack for this one evaluation and uses the calling thread's workspace, so
// threads do not share its point or cell.
double pdedat::eval_at_point(tree* node, evalcontext& ctx) {
    QV_TRACE("pdedat::eval_at_point");
    mesh_site site(*this, evalspaces::bound(*this), node);
    return treeval::evalat(ctx, node, site);
}

fitview pdedat::fit(int k, evalcontext& ctx) {
    // Fit numbers count from 1 while the vectors count from 0, hence the k - 1 used with them. A
    // number out of range goes to the base class.
    if (k < 1 || std::size_t(k) > fits.size()) return evalproblem::fit(k, ctx);
    // A VAL whose derivatives the Jacobian reads is a record like the others
    // (computed once per validation, under the results' lock); a plain VAL is found at each use.
    if (fits[std::size_t(k - 1)]->op != ops::valop || val_derivatives.wanted(k)) return fitting::view(*this, k, ctx);
    return val_point(k, ctx, nullptr);
}

// Evaluates a VAL in four steps: its point in the caller's context, the cell holding that point,
// the expression in that cell with the fourth context, and last the return of that context to
// whoever was using it. When derivs is given it also receives the derivative by each unknown.
fitview pdedat::val_point(int k, evalcontext& ctx, dvector2* derivs) {
    QV_TRACE("fitting::evalat");
    const fit_request& f = *fits[std::size_t(k - 1)];
    fitview v;
    v.valid = true;
    evalspace& w = evalspaces::bound(*this);
    evalcontext& other = w.contexts[3];
    localize& q = w.points[3];
    // The point (evaluated where the VAL is), then the cell there; outside the mesh VAL is 0.
    double xyz[3] = {0, 0, 0};
    // A vector gives the point component by component, and a component beyond the problem's
    // dimension stays 0. Another form of point expression is left to eval_point.
    tree* at = f.second;
    if (at && at->op == ops::vector) {
        for (int c = 1; c <= 3 && c <= at->arity; ++c)
            if (c == 1 || dimension >= c) xyz[c - 1] = treeval::eval_scalar(ctx, at->operand(c));
    } else {
        treeval::eval_point(ctx, xyz, at, dimension);
    }
    // The fourth records may hold an EVAL's point in progress: kept and put back.
    double outer[3] = {q.x, q.y, q.z};
    // Nesting such as a VAL inside an EVAL makes both use the same context and point. The pointers
    // are saved before set_element and the search below overwrite the records.
    localize* outer_point = other.point;
    element* outer_cell = other.cell;
    dvector2* outer_solution = other.solution;
    dvector2* outer_derivative = other.derivative;
    q.set_element(&w.elements[3]);
    q.x = xyz[0], q.y = xyz[1], q.z = xyz[2];
    int c = locate(*this, w, q, 0.01);
    // The arrays are sized before the cell is tested, so the caller finds one slot per unknown
    // even when the point is outside the mesh. Slots run from 1: field variables first, then
    // globals. With 3 fields and 2 globals there are 5, and slots 4 and 5 are the globals.
    if (derivs) {
        const int slots = field_count + global_count;
        if (derivs->count() != slots) derivs->Create(slots, slots);
        for (int j = 1; j <= slots; ++j) (*derivs)[j].create(1);
    }
    v.current_cell = c > 0 ? c : 0;
    if (c > 0) {
        // The analysed expression may differ by region, so the one for the found cell's region is
        // preferred. The expression as requested serves when the analysis holds none.
        int region = w.elements[3].region;
        tree* t = nullptr;
        if (analysis && std::size_t(k) <= analysis->fits.size()) t = analysis->fits[std::size_t(k - 1)].trees.at(region);
        if (!t) t = f.first;
        other.point = &q;
        other.cell = &w.elements[3];
        other.time = ctx.time;
        // The values being evaluated (an assembly's or a time step's), not only the stored ones.
        if (ctx.solution) other.solution = ctx.solution;
        // The derivative vector comes from the caller even when it is null, unlike the solution,
        // which keeps the fourth context's own when the caller has none.
        other.derivative = ctx.derivative;
        v.value = t ? treeval::eval_scalar(other, t) : 0.0;
        // The derivatives by each variable: basis arrays over the cell's nodes for
        // a field variable, a value for a scalar.
        if (derivs)
            for (int j = 1; j <= derivs->count(); ++j) {
                tree* d = val_derivatives.at(k, region, j);
                // No stored derivative means there is nothing to evaluate for this variable, and
                // its slot keeps its one-entry array.
                if (!d) continue;
                if (j <= field_count) treeval::eval_basis(other, (*derivs)[j], d);
                else (*derivs)[j][1] = treeval::eval_scalar(other, d);
            }
    }
    // The interrupted evaluation was using this same point, and the element now holds the VAL's
    // cell. Its own cell is found and loaded again, with a tolerance of 0.1 instead of 0.01 so
    // that a point accepted near a cell's edge is found once more.
    if (outer_point == &q) {
        q.x = outer[0], q.y = outer[1], q.z = outer[2];
        if (locate(*this, w, q, 0.1) <= 0) q.set_element(&w.elements[3]);
        q.x = outer[0], q.y = outer[1], q.z = outer[2];
    }
    other.point = outer_point;
    other.cell = outer_cell;
    other.solution = outer_solution;
    other.derivative = outer_derivative;
    return v;
}

// ---- fit records ----

double pdedat::fit_lumped(int k, evalcontext& ctx) { return fitting::lumped(*this, k, ctx); }

// ---- moving meshes ----
double pdedat::node_position(int n, int k) {
    // Nodes and axes count from 1. No mesh, or a number out of range, gives 0.
    if (!mesh || n < 1 || n > mesh->NODES || k < 1 || k > 3) return 0;
    const dpoint3& p = mesh->POS[n];
    return k == 1 ? p.x : k == 2 ? p.y : p.z;
}

bool pdedat::fit_has_bpos(int k) { return fitting::has_bpos(*this, k); }

double pdedat::fit_bpos(int k, int axis, double x, double y, double z) {
    return fitting::find_bpos(*this, k, axis, x, y, z);
}

// The record arrives untyped and must be a fit_cover or null. Null, or a cover that lists no
// regions, covers the whole domain.
bool pdedat::integral_covers(const void* record, int region) {
    const fit_cover* c = static_cast<const fit_cover*>(record);
    return !c || c->regions.empty() || c->region(region);
}

int pdedat::boundary_role(int k, int region, int boundary) {
    if (k < 1 || std::size_t(k) > fit_covers.size() || std::size_t(k) > fits.size() ||
        fits[std::size_t(k - 1)]->op != ops::bdryint)
        return evalproblem::boundary_role(k, region, boundary);
    const fit_cover& c = fit_covers[std::size_t(k - 1)];
    // An empty list means no restriction, for boundaries and regions alike. The result is 1 only
    // when both tests pass.
    if (!c.boundaries.empty() && !c.boundary(boundary)) return 0;
    return c.regions.empty() || c.region(region) ? 1 : 0;
}

// Transfer files count from 1 through the node's index. A bad index is reported at the node
// instead of reading past the list.
double pdedat::transfer_value(tree* node, evalcontext& ctx) {
    int k = node->index;
    if (k < 1 || std::size_t(k) > transfers.size()) Thrower::node_error(node, "Transfer file out of range");
    return treeval::eval_xfer(ctx, node, *transfers[std::size_t(k - 1)], k);
}

// ---- interrupts, stop codes and problem reports ----

int pdedat::test_interrupt() {
    // A record without a run has no interrupt word, so nothing can stop it here.
    if (!thread) return 0;
    std::atomic<int>& word = thread->interrupt_word();
    // A pause is logged once when a poll first sees it and once when it ends,
    // whichever of the run's threads polls.
    if (word.load() == 1 && !thread->paused.exchange(true)) thread->log_report(" Paused by user\n");
    // The flag is cleared by exchange, so just one of the polling threads logs the end of a pause.
    // A result of 0 means the run goes on; another value ended the pause with a request.
    int v = check_interrupt(&word);
    if (thread->paused.exchange(false)) thread->log_report(v == 0 ? " Continued by user\n" : " Pause ended\n");
    if (v == 3 || v == 4) {
        // Only the poll that saw the request consumes it.
        int seen = v;
        // The word is cleared only if it still holds the value seen, so a newer request is not
        // lost. The throw below does not depend on winning this exchange: each thread that read 3
        // or 4 leaves by exception, 3 as an interrupt and 4 as a halt.
        word.compare_exchange_strong(seen, 0);
        QV_TRACE("pdedat::test_interrupt");
        if (v == 3) throw rt_exception("Close requested", rt_interrupt);
        throw rt_exception("Stop requested", rt_halt);
    }
    return v;
}

// Meant for calls from long loops: it refreshes the elapsed line, then polls. Callers must be
// ready for the exceptions test_interrupt throws.
int pdedat::tick() {
    elapsed_time(elapsed_line);
    return test_interrupt();
}

// Handle 0 makes a new report line and keeps its handle; another handle rewrites that line.
void pdedat::elapsed_time(int handle) {
    if (!thread) return;
    std::time_t now = std::time(nullptr);
    std::uint32_t elapsed = std::uint32_t(now - thread->start_time);
    // Existing lines are rewritten only when a whole second has been gained. With 12 stored,
    // further polls at 12 return here and the first one at 13 updates the text, which keeps
    // frequent ticks cheap.
    if (handle != 0 && elapsed <= thread->elapsed_seconds.load(std::memory_order_relaxed)) return;
    thread->elapsed_seconds.store(elapsed, std::memory_order_relaxed);
    bstring text;
    format_elapsed_time(text, elapsed);
    if (handle != 0) {
        thread->host()->report_value(thread, handle, text.c_str());
    } else {
        elapsed_line = thread->host()->report(thread, "Elapsed Time", text.c_str());
    }
}

// Without a run the record's own stop code stands in for the thread's.
int pdedat::stop_code() const { return thread ? thread->stop_code() : own_stop_code_; }

void pdedat::pause_quit(const char* message) { pause_quit(message, false); }

void pdedat::pause_quit(const char* message, bool go_on) {
    QV_TRACE("pdedat::pause_quit");
    bool silent = thread && thread->options().silent;
    // With a user present the message goes to the host's dialog and nothing is logged here. Batch
    // entries and silent runs fall through to the log.
    if (!batch_entry && !silent && thread) {
        thread->host()->edit_continue(thread, problem_name.c_str(), message ? message : "");
        return;
    }
    // Nobody to ask: a warning that would stop for the user ends the run without its answer.
    if (thread && !go_on) thread->stop_at_warning(message);
    std::string text = message ? message : "";
    if (text.empty() || text.back() != '\n') text += '\n';
    log_message(text.c_str());
    if (!thread) {
        // A record without a run reports to the log stream and goes on.
        FILE* f = current_context()->log_stream;
        // The context may have no log stream, in which case the message is dropped.
        if (f) std::fprintf(f, "%s", text.c_str());
    }
}

// Differs from pause_quit where nobody can be asked: the host shows a warning and the run is not
// ended. Without a run, pause_quit writes the text to the log stream.
void pdedat::warn(const char* message) {
    QV_TRACE("pdedat::warn");
    const bool silent = thread && thread->options().silent;
    if (!batch_entry && !silent && thread) {
        thread->host()->edit_continue(thread, problem_name.c_str(), message ? message : "");
        return;
    }
    if (thread) thread->host()->warning_box(thread, "Warning", message ? message : "");
    else pause_quit(message, true);
}

void pdedat::log_message(const char* text, const char* extra) {
    if (thread) thread->log_elapsed_time(text, extra);
}

// ---- PDE sets ----

std::uint8_t pdedat::set_nonlinear(const nvector& list) {
    // Replaces the current set with the list and tells whether solving it needs nonlinear
    // treatment: 1 when the run asks for it or when a listed variable is nonlinear. A number
    // outside the variables' range is kept in the set but not looked up.
    current_set.resize(0);
    bool any_nonlinear = run.nonlinear != 0;
    for (int k = 1; k <= list.count(); ++k) {
        int v = list[k];
        current_set.append(std::uint16_t(v));
        if (v >= 1 && v <= variables.count && variables[v].nonlinear) any_nonlinear = true;
    }
    return any_nonlinear ? 1 : 0;
}

// ---- status reports ----

int pdedat::report(const char* label, const char* value) {
    // Returns the handle of the new line, or 0 without a run. Code that rewrites a line later
    // takes 0 to mean there is no line.
    return thread ? thread->host()->report(thread, label, value) : 0;
}

int pdedat::report_int(const char* label, long v) { return report(label, std::to_string(v).c_str()); }

// Seven significant digits: 0.000123456789 is shown as 0.0001234568.
int pdedat::report_double(const char* label, double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.7g", v);
    return report(label, text);
}

// Walks the whole node list, since NODES also counts entries that are no longer live. The cost
// grows with the mesh, so keep the result instead of calling this in a loop.
int pdedat::live_nodes() const {
    if (!mesh) return 0;
    int n = 0;
    for (int k = 1; k <= mesh->NODES; ++k) n += mesh->node_live(k) ? 1 : 0;
    return n;
}

int pdedat::live_cells() const {
    if (!mesh) return 0;
    int n = 0;
    for (int k = 1; k <= mesh->NCELLS; ++k) n += mesh->cell_live(k) ? 1 : 0;
    return n;
}

// The node count is taken once and used for two lines. The label changes as soon as the count
// reaches the limit, not only beyond it.
void pdedat::size_lines() {
    int nodes = live_nodes();
    nodes_line = report_int(nodes >= run.nodelimit ? "Nodes>Limit" : "Nodes", nodes);
    cells_line = report_int("Cells", live_cells());
    // One unknown per field variable at each live node, plus one per global: 1000 nodes, 3 fields
    // and 2 globals give 3002. The count is widened to long before it is multiplied.
    unknowns_line = report_int("Unknowns", long(nodes) * field_count + global_count);
    mem_line = report_int("Mem(K)", thread && thread->context() ? run_kbytes() : 0);
}

void pdedat::set_line_report() {
    // Set 0 makes a blank line, so the handle exists for a later update; a positive number names
    // the set, and a negative one marks the final set.
    if (pde_set == 0) set_line = report("", "");
    else if (pde_set > 0) set_line = report_int("PDE set", pde_set);
    else set_line = report("Final set", "");
}

// Kind 1 is steady, 2 time-dependent and 3 eigenvalue; another value leaves the report as it is.
void pdedat::do_status(int kind) {
    if (kind == 1) ss_status();
    else if (kind == 2) tr_status();
    else if (kind == 3) eig_status();
}

void pdedat::ss_status() {
    QV_TRACE("pdedat::ss_status");
    // The mutex keeps two threads from mixing their lines. The report is cleared first, so the
    // handles kept from the last report are stale and the lines below store new ones;
    // elapsed_time(0) must therefore come after the clearing.
    MutexLocker hold(&status_mutex, "pdedat::ss_status");
    if (!thread) return;
    thread->host()->clear_report(thread);
    elapsed_time(0);
    // The stage line appears only in a staged run. The plot-group header tests the same count and
    // writes stage 0 otherwise.
    if (stages > 0) stage_line = report_int("Stage", stage);
    grid_line = report_int("Grid", grid_number);
    size_lines();
    rms_xerror_line = report_double("RMS Error", rms_xerror);
    max_xerror_line = report_double("Max Error", max_xerror);
    if (resolve_fits.count() > 0) resolve_line = report_double("Resolve Error", resolve_error);
    set_line_report();
    // Only a time-dependent run shows the time-step plot.
    if (status_plot_record* r = status_plot(PLOT_TIMESTEP)) r->set_shown(false);
    thread->host()->show_threads(thread, thread->threads);
}

void pdedat::tr_status() {
    QV_TRACE("pdedat::tr_status");
    MutexLocker hold(&status_mutex, "pdedat::tr_status");
    if (!thread) return;
    thread->host()->clear_report(thread);
    elapsed_time(0);
    cycle_line = report_int("Cycle", cycle);
    time_line = report_double("Time", time);
    dt_line = report_double("Dt", timestep);
    size_lines();
    rms_xerror_line = report_double("RMS XError", rms_xerror);
    max_xerror_line = report_double("Max XError", max_xerror);
    rms_terror_line = report_double("RMS TError", rms_terror);
    max_terror_line = report_double("Max TError", max_terror);
    set_line_report();
    // Notes the processor time of this report.
    status_cpu_ms = cpu_msec(0);
    if (status_plot_record* r = status_plot(PLOT_TIMESTEP)) r->set_shown(true);
    thread->host()->show_threads(thread, thread->threads);
}

void pdedat::eig_status() {
    QV_TRACE("pdedat::eig_status");
    MutexLocker hold(&status_mutex, "pdedat::eig_status");
    if (!thread) return;
    thread->host()->clear_report(thread);
    elapsed_time(0);
    grid_line = report_int("Grid", grid_number);
    size_lines();
    rms_xerror_line = report_double("RMS Error", rms_xerror);
    max_xerror_line = report_double("Max Error", max_xerror);
    // An eigenvalue report leaves the set line blank.
    set_line = report("", "");
    if (status_plot_record* r = status_plot(PLOT_TIMESTEP)) r->set_shown(false);
    thread->host()->show_threads(thread, thread->threads);
}

// ---- status plots ----

status_plot_record* pdedat::status_plot(status_plot_slot plot) const {
    return thread ? thread->host()->status_plot(thread, plot) : nullptr;
}

// Adds one sample to each trace in the order given, one step to the right of that trace's last
// point: after x = 7 the new sample stands at 8. The plot is synced once at the end, not per
// trace.
void pdedat::plot_next(status_plot_slot plot, std::initializer_list<double> samples) {
    status_plot_record* r = status_plot(plot);
    if (!r) return;
    int k = 0;
    for (double v : samples) {
        float x = 0;
        if (!r->last_x(k, x)) break;  // beyond the plot's traces
        r->push_xy(k++, x + 1, float(v));
    }
    r->sync();
}

void pdedat::start_error_plot(int traces) {
    status_plot_record* r = status_plot(PLOT_ERRORS);
    if (!r) return;
    // Without a positive ERRLIM the preset one is used. The second limit is the first times the
    // overshoot, or times 0.0005 when none is set: an ERRLIM of 0.002 then gives 0.000001.
    const double limit = errlim > 0 ? errlim : preset_errlim;
    r->start_errors(limit, limit * (run.overshoot > 0 ? run.overshoot : 0.0005), traces);
}

// ---- plot groups and drawing styles ----

void pdedat::put_group(std::uint16_t group_plots) {
    QV_TRACE("pdedat::put_group");
    // Needs a plot file, which the constructor takes from the run's thread. The order and width of
    // the fields below are the header's layout in the file, so a change here must be matched by
    // whatever reads it. Values are cast to the field's width, which leaves 16 bits for the stage,
    // the grid number and the plot count.
    bfilio& f = *plotfile;
    f.putuint(std::uint32_t(live_nodes()));
    f.putuint(std::uint32_t(live_cells()));
    f.putdouble(rms_xerror);
    f.putdouble(time);
    f.putuint(std::uint32_t(cycle));
    f.putuint(thread ? thread->elapsed_seconds.load() : 0);
    f.putushort(std::uint16_t(stages >= 1 ? stage : 0));
    f.putushort(std::uint16_t(grid_number));
    f.putushort(group_plots);
    f.putushort(0);
}

void pdedat::frames() {
    QV_TRACE("pdedat::frames");
    static const int frame_modes[6] = {3, 5, 3, 3, 5, 5};
    // Each style is initialised before its frame mode is set. construct calls this before
    // set_textsize, so the text sizes are applied to styles already initialised.
    for (int k = 0; k < 6; ++k) {
        styles[k].init(0);
        styles[k].setframes(frame_modes[k]);
    }
}

void pdedat::set_textsize(int first, int second) {
    QV_TRACE("pdedat::set_textsize");
    for (auto& s : styles) s.settextsize(first, second);
}

void pdedat::allfonts(int index) {
    QV_TRACE("pdedat::allfonts");
    // Three fonts exist, numbered 0 to 2 as in the name table of the overload below. Another index
    // changes nothing.
    if (index < 0 || index >= 3) return;
    for (auto& s : styles) s.setfonts(index);
}

// Matches the name without regard to case and passes its place in the table on, so "times" selects
// font 1. An unknown or null name leaves the fonts as they are.
void pdedat::allfonts(const char* name) {
    static const char* const fonts[3] = {"Arial", "Times", "Courier"};
    if (!name) return;
    for (int k = 0; k < 3; ++k)
        if (strcasecmp(name, fonts[k]) == 0) {
            allfonts(k);
            return;
        }
}

// ---- the mesh's view ----

meshbasis::selector pdedat::mesh_link::basis_code() const {
    // Linear triangles serve when no basis has been chosen, which mesh_basis marks with 0.
    return p_.mesh_basis ? meshbasis::selector(p_.mesh_basis) : meshbasis::selector(meshbasis::lin2);
}

void pdedat::mesh_link::build_features(::domain& d, int ngrid) { d.build_features(ngrid); }

const compmesh* pdedat::mesh_link::surface_mesh(int s) const {
    const domainspec& d = p_.domain;
    // Surfaces count from 1. Null is returned when there are no surface meshes, the number is out
    // of range or the stored mesh is not a compmesh, so callers must test the result.
    if (!d.surfmeshes || s < 1 || s > d.surface_count()) return nullptr;
    return dynamic_cast<const compmesh*>(d.surfmeshes[s]);
}

void pdedat::mesh_link::cross_layers(int s, dpoint p, double gap) {
    p_.domain.cross_layers(s, p, gap, "are crossed", nullptr);
}

void pdedat::domain_link::review(const ::domain& d) { control::review_domain(p_, d); }

void pdedat::domain_link::info_box(const char* text) {
    // Without a run the base class shows the text.
    if (p_.thread)
        p_.thread->host()->info_box(p_.thread, "", text);
    else
        domain_host::info_box(text);
}

const mesh_import* pdedat::mesh_link::mesh_source() const { return p_.mesh_transfer; }

void pdedat::mesh_link::transfer_time(bool has_time, double time, bool has_step, double step) {
    // A time taken from the imported mesh becomes both the start and the current time, so the run
    // begins there. Time and step are taken over independently.
    if (has_time) p_.start_time = p_.time = time;
    if (has_step) p_.run.deltat = step;
}

void pdedat::mesh_link::progress_start(const char* title, int total) {
    progress_ = 0;
    if (p_.thread) p_.thread->host()->progress_start(p_.thread, title ? title : "", total);
}

// Takes a running total, while the host wants steps, so the difference is sent. After 40, an
// update to 55 sends 15; a later 50 is ignored, and the bar does not go back.
void pdedat::mesh_link::progress_update(int count) {
    if (count <= progress_) return;
    if (p_.thread) p_.thread->host()->progress_step(p_.thread, count - progress_);
    progress_ = count;
}

// Takes a step instead of a total and adds it to the same count, so the two ways of reporting can
// be mixed within one bar.
void pdedat::mesh_link::progress_increment(int step) {
    if (step <= 0) return;
    if (p_.thread) p_.thread->host()->progress_step(p_.thread, step);
    progress_ += step;
}

void pdedat::mesh_link::report_counts(int nodes, int cells) {
    // The grid stage grows as the spacings ask (NGRID is checked before it
    // starts, a MESH_SPACING or a feature's spacing is not): a mesh that
    // would outgrow the machine ends the run here, before the system stops it.
    const double memory = platform::physical_memory(), held = platform::resident_memory();
    // Checked before the test for a run, so it also protects a record without one. With 16 GB of
    // memory the limit is 13.6 GB. When the machine's memory is unknown (0) the check is skipped.
    if (memory > 0 && held > grid_memory_share * memory) {
        char text[400];
        std::snprintf(text, sizeof text,
                      "Mesh Construction Has Failed\nthe mesh has grown to %d nodes and %d cells, and the run "
                      "holds %.3g GB of the %.3g GB this machine has: the spacings ask for a finer mesh than "
                      "fits (see NGRID and MESH_SPACING)",
                      nodes, cells, held / 1e9, memory / 1e9);
        // A run is ended through its thread. The halt after it stops the construction for a record
        // without one.
        if (p_.thread) p_.thread->end_unanswered(text);
        Thrower::halt(text);
    }
    if (!p_.thread) return;
    if (p_.nodes_line) p_.thread->host()->report_value(p_.thread, p_.nodes_line, std::to_string(nodes).c_str());
    if (p_.cells_line) p_.thread->host()->report_value(p_.thread, p_.cells_line, std::to_string(cells).c_str());
}

void pdedat::mesh_link::node_plot_reset() {
    if (status_plot_record* r = p_.status_plot(PLOT_NODES)) r->reset(2);
}

// A step of 0 or less opens a bar of n steps. Later calls advance it by one whatever the value of
// step, so the domain must call once per step.
void pdedat::domain_link::progress(const char* title, int step, int n) {
    if (!p_.thread) return;
    if (step <= 0) p_.thread->host()->progress_start(p_.thread, title ? title : "", n);
    else p_.thread->host()->progress_step(p_.thread, 1);
}
