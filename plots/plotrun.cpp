// The plot execution's view of a run: the defaults of its services, and
// the evaluation of plotted expressions at points of the run's mesh.
#include "plots/plotrun.h"

#include <string>

#include "base/runtime/rtcontext.h"
#include "drawing/plotfile.h"
#include "expr/eval/evalcontext.h"
#include "expr/eval/treeval.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "domain/domain.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh.h"

// Supplies the fallback behaviour of the run's services and computes values of expression trees at
// mesh points. For a value, bind_context passes the time and solution to the evaluation context,
// locate or global_point prepares the shared element and point records, and eval_here evaluates
// with them. Those records keep only the latest placement, so a value must be taken before the
// next point is placed. The messages of the default services end in log, which writes to the
// current context's log stream.
plot_run::plot_run() = default;
// Defined here because the unique_ptr members need the complete cell_record and cell_point, which
// the header only declares.
plot_run::~plot_run() = default;

PlotWindow* plot_run::pane_window(int) { return nullptr; }
std::function<void(turnable_picture*)> plot_run::pane_turner(int) { return {}; }
void plot_run::set_pane_count(int, int) {}
void plot_run::show_pane_group(int) {}
void plot_run::progress_start(const char*, int) {}
void plot_run::progress_step(int) {}
void plot_run::test_interrupt() {}
void plot_run::tick() {}
void plot_run::pause_quit(const char* message) { log((std::string(message ? message : "") + "\n").c_str()); }
// Goes through the virtual pause_quit, so a run that overrides only that one also receives these
// reports.
void plot_run::unwritten(const char* what) { pause_quit(what); }
void plot_run::info_box(const char* caption, const char* text) {
    (void)caption;
    log((std::string(text ? text : "") + "\n").c_str());
}
void plot_run::warning_box(const char* caption, const char* text) {
    (void)caption;
    log((std::string(text ? text : "") + "\n").c_str());
}
void plot_run::validate_fits(const nvector&) {}
void plot_run::invalidate_fits(int) {}
bool plot_run::fit_reads_mode(int) const { return false; }
bool plot_run::mesh_integral(const treevector&, double&) { return false; }
// The default changes the mode number alone; it loads no solution or eigenvalue.
void plot_run::set_mode(int m) {
    if (problem) problem->mode = m;
}
int plot_run::report_notice(const char*, const char*) { return 0; }
void plot_run::clear_notice(int) {}

// Without a stream, or with null text, the line is dropped silently.
void plot_run::log(const char* text) {
    FILE* f = current_context()->log_stream;
    if (f && text) std::fputs(text, f);
}

void plot_run::print_value(const char* text) { log(text); }

void plot_run::ready_finder() {
    if (mesh && !mesh->cellfinder.built) mesh->cellfinder.build_finder(mesh, 0);
}

plot_context plot_run::context() const {
    plot_context pc;
    pc.dimension = dimension;
    pc.coord_code = coord_code;
    pc.feature_shade = feature_shade;
    for (int k = 1; k <= 3; ++k)
        pc.names[k - 1] = axis_names[k - 1].length ? axis_names[k - 1].c_str() : coord_name(k);
    pc.ctx = ctx;
    pc.elem = elem;
    pc.point = point;
    // tick is not const while this method is. The lambda keeps a bare pointer, so the returned
    // context must not be ticked after the run is destroyed.
    plot_run* self = const_cast<plot_run*>(this);
    pc.tick = [self] { self->tick(); };
    return pc;
}

const char* plot_run::coord_name(int k) const {
    static const char* const fallback[5] = {"", "x", "y", "z", "t"};
    if (coord_names && k >= 1 && k <= coord_names->count() && (*coord_names)[k].length)
        return (*coord_names)[k].c_str();
    // Without coordinate names, k = 4 gives "t" and k = 5 gives an empty string.
    return k >= 1 && k <= 4 ? fallback[k] : "";
}

void plot_run::bind_context() {
    if (!ctx) return;
    // The context holds its own copy of the time, and eval_here does not refresh it, so this must
    // run again after the time changes.
    ctx->time = time;
    if (problem) {
        ctx->solution = problem->solution;
        ctx->derivative = problem->derivative;
        ctx->problem = problem;
    }
}

void plot_run::put_group(int n) {
    if (!plotfile) return;
    plotgroup_header g;
    if (mesh) {
        for (int k = 1; k <= mesh->NODES; ++k) g.nodes += mesh->node_live(k) ? 1 : 0;
        for (int k = 1; k <= mesh->NCELLS; ++k) g.cells += mesh->cell_live(k) ? 1 : 0;
    }
    g.error = rms_error;
    g.time = time;
    g.step = std::uint32_t(cycle);
    // A run without stages writes 0, although the stage field itself defaults to 1.
    g.stage = std::uint16_t(stages >= 1 ? stage : 0);
    g.grid = std::uint16_t(grid_number);
    g.plots = std::uint16_t(n);
    write_group_header(*plotfile, g);
}

// ---- evaluation ----

bool plot_run::off_axis(double xyz[3]) const {
    if (coord_code != 5 && coord_code != 6) return false;
    const double r0 = mesh && mesh->dom ? mesh->dom->bounds.fuzz : 0;
    // The radius is y in code 5 and x in code 6. With code 5 and a fuzz of 0.001, the point (2, 0,
    // 0) becomes (2, 0.001, 0).
    double& r = coord_code == 5 ? xyz[1] : xyz[0];
    // Without a positive least length nothing moves; a radius already equal to it stays as well.
    if (!(r0 > 0) || !(r < r0)) return false;
    r = r0;
    return true;
}

int plot_run::locate(double x, double y, double z, double tolerance) {
    if (!mesh || !elem || !point || mesh->NCELLS < 1) return 0;
    double raised[3] = {x, y, z};
    // off_axis changes only x or y, so z needs no copying back.
    if (off_axis(raised)) x = raised[0], y = raised[1];
    ready_finder();
    // The finder's record and point are made on the first search and reused by later ones.
    if (!find_record_) find_record_ = std::make_unique<cell_record>();
    if (!find_point_) find_point_.reset(make_cell_point(find_record_.get()));
    cell_point& r = *find_point_;
    r.set_element(find_record_.get());
    r.point[0] = x, r.point[1] = y, r.point[2] = z;
    int c = mesh->cellfinder.find_cell(r, tolerance);
    if (c == 0) return 0;
    // A negative answer names the nearest cell of a point outside: it is loaded too.
    mesh->load_cell(*find_record_, c < 0 ? -c : c);
    // The shape data must match the mesh's basis before the cell is loaded, and is set up again
    // only when the basis differs or none exists yet.
    if (elem->basis != mesh->basis || elem->shape == nullptr) elem->setup(fem::basis_selector(mesh->basis));
    fem::load_cell(*elem, *find_record_);
    point->set_element(elem);
    point->set_natural(r.natural);
    // For a point outside the mesh these stay the requested coordinates, after any move off the
    // axis, not those of a point in the nearest cell.
    point->x = x, point->y = y, point->z = z;
    return c;
}

void plot_run::global_point() {
    if (!elem || !point) return;
    if (mesh && (elem->basis != mesh->basis || elem->shape == nullptr)) elem->setup(fem::basis_selector(mesh->basis));
    elem->cell = 0;
    if (elem->region == 0) elem->region = 1;
    point->set_element(elem);
    // Clears the coordinates that an earlier locate left in the point record.
    point->x = point->y = point->z = 0;
}

// A missing tree or context gives 0, which a caller cannot tell from a true zero. The context is
// pointed at this run's records on each call, so locate or global_point must have prepared them.
double plot_run::eval_here(tree* t) {
    if (!t || !ctx) return 0;
    ctx->point = point;
    ctx->cell = elem;
    return treeval::eval_root(*ctx, t);
}

int plot_run::cell_region() const { return elem ? elem->region : 1; }
