// The run stages, the settings' completion and the plot output start.
#include "solve/fits/fitrecords.h"
#include "solve/fits/fitsets.h"
#include "solve/control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>


#include "base/runtime/clocks.h"
#include "base/runtime/platform.h"
#include "base/runtime/progident.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "drawing/plotfile.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/elements/basis.h"
#include "mesh/front2d/mesher2.h"
#include "mesh/model/meshdebug.h"
#include "reader/rddecl.h"
#include "reader/rdpde.h"
#include "solve/steady/cgsolve.h"
#include "solve/eigen/eigensol.h"
#include "solve/evalspace.h"
#include "solve/fronthost3.h"
#include "solve/initial.h"
#include "solve/runanalysis.h"
#include "solve/time/timedrive.h"
#include "solve/pdethread.h"
#include "solve/runplots.h"
#include "solve/runstatus.h"
#include "plots/exports/exporttransfer.h"
#include "plots/pictures/domainreview.h"
#include "plots/pictures/histsave.h"
#include "plots/plotrec.h"
#include "plots/plotrun.h"

namespace control {

namespace {

// The front's host of a run: the script's growth, node limit and relaxation, the run's interrupt poll.
class run_front_host : public mesh_front_host {
public:
    run_front_host(compmesh& m, const runcontrol& run) : mesh_front_host(m), run_(run) {}
    double grow() const override { return run_.grofac > 0 ? run_.grofac : 0.3; }
    int node_limit() const override { return run_.nodelimit > 0 ? run_.nodelimit : 40000000; }
    bool relax() const override { return run_.relax != 0; }
    int relax_method() const override { return run_.relax2; }

private:
    const runcontrol& run_;
};

// The thread of a record; the stages run only on records of a thread.
PDEThread& owner(pdedat& p) {
    if (!p.thread) Thrower::internal_error("A run stage was called on a record without a thread");
    return *p.thread;
}

// "hh:mm:ss m/d/yy" of now.
std::string now_text() {
    datetime t;
    bstring s;
    t.format(s);
    return s.c_str();
}

// A stamped line in the run log.
void log_line(pdedat& p, const std::string& text) {
    if (p.thread) p.thread->log_report(text.c_str());
}

}  // namespace

int clamp_threads(int n) { return n < 1 ? 1 : n > 8 ? 8 : n; }

// ---- parse ----

void build_header(pdedat& p) {
    PDEThread& t = owner(p);
    t.start_time = std::time(nullptr);
    datetime now(t.start_time, false);
    bstring s;
    now.format(s);
    p.date_text.assign(s.c_str());
    std::string h = std::string(p.problem_name.c_str()) + ".pde  " + s.c_str();
    p.header_text.assign(h.c_str());
}

void preset(pdedat& p) {
    QV_TRACE("control::preset");
    p.preset();
    p.plots_flag = p.plots_flag2 = 0;
    p.eigen = 0;
    p.time_dependent = 0;
    p.mesh_basis = meshbasis::tri6;
    for (auto& a : p.run.alias) a.assign("");
    p.errlim = p.terrlim = p.xerrlim = -1;
    p.preset_errlim = 0.002;
    p.halt_dt = -1;
    p.halt_ratio = 1e-9;
    p.rms_xerror = p.max_xerror = 1;
    p.metric.revolution = 2 * M_PI;  // the factor of axisymmetric integrals (0 made every such integrand vanish)
    p.cycle = 0;
    p.nvectors = 0;
    if (p.thread) p.thread->threads = clamp_threads(p.thread->options().threads);
}

int parse_file(pdedat& p) {
    QV_TRACE("control::parse_file");
    PDEThread& t = owner(p);
    p.script_parser = std::make_unique<parse_pde>(&p);
    parse_pde& r = *p.script_parser;
    if (!r.initialize(t.path.c_str())) {
        if (!t.batch_slave() && !t.options().silent) {
            std::string text = std::string("Can't Open File: ") + t.path.c_str();
            t.host()->warning_box(&t, "ERROR", text.c_str());
        }
        t.last_error = std::string("Can't Open File: ") + t.path.c_str();
        t.log_report(("***** " + t.last_error + "\n").c_str());
        t.note_outcome(outcome_error);
        return RUN_CLOSE;
    }
    preset(p);
    p.batch.slave = t.batch_slave() ? 1 : 0;
    p.batch.nodelay = t.options().parse_only ? 1 : 0;
    r.for_run = true;
    const std::string& prelude = t.options().presets;
    r.read(t.path.c_str(), prelude.empty() ? nullptr : prelude.c_str());
    rdexpr::every_variable_solved(r, p);
    return RUN_GRID;
}

int find_magic(pdedat& p, const char* name) {
    if (!p.forms) return 0;
    const paramtable& table = p.forms->params;
    for (int k = 1; k <= table.count; ++k)
        if (std::strcmp(table[k].name(), name) == 0) return k;
    return 0;
}

void set_debug(pdedat& p) {
    if (p.mesh) p.mesh->debug = p.run.print_grid;
}

void aliases(pdedat& p) {
    for (int k = 0; k < 4; ++k) {
        if (p.run.alias[k].length) continue;
        if (k == 3 && p.stages != 0) {
            p.run.alias[k].assign("STAGE");
        } else if (k + 1 < p.coord_names.count() || (k + 1 == p.coord_names.count())) {
            p.run.alias[k].assign(p.coord_names[k + 1].c_str());
        }
    }
}

void plot_header(pdedat& p) {
    if (!p.plotfile) return;
    bfilio& f = *p.plotfile;
    f.putbstring(product_identity::short_title);
    f.putbstring(p.header_text);
    f.putushort(std::uint16_t(p.plot_groups));
    f.putushort(std::uint16_t(p.modes));
    f.putushort(p.time_dependent ? 1 : 0);
    f.putushort(std::uint16_t(p.stages));
    write_header_mark(f);
}

void initialize_plots(pdedat& p) {
    QV_TRACE("control::initialize_plots");
    plot_lists& L = p.plots;
    int panes = L.monitors.count() + L.plots.count();
    if (p.thread && p.stage == 1) p.thread->host()->create_plot_panel(p.thread, panes + (p.eigen ? 1 : 0));
    int pane = 0, group = 0;
    if (p.eigen) pane = group = 1;
    for (int k = 1; k <= L.monitors.count(); ++k) {
        plotrec& rec = L.records[L.monitors[k]];
        if (p.run.hardmonitor) rec.file_slot = std::uint16_t(++group);
        rec.pane = std::uint16_t(++pane);
    }
    for (int k = 1; k <= L.plots.count(); ++k) {
        plotrec& rec = L.records[L.plots[k]];
        rec.file_slot = std::uint16_t(++group);
        rec.pane = std::uint16_t(++pane);
    }
    p.plot_groups = group;
    runstatus::attach(p);  // the status drawing on the mesh pane, in the grid style
    // The mesh checks' debug pictures go there too, while their question is open.
    meshdebug::set_drawing(&p.debug_draw, &p.debug_view);
    if (p.thread) {
        // The eigenvalue list's pane is captioned as the plot file names it.
        if (p.eigen) p.thread->host()->set_caption(p.thread, 1, "Eigenvalues:");
        for (int k = 1; k <= L.records.count; ++k) {
            const plotrec& rec = L.records[k];
            if (!rec.pane) continue;
            std::string cap = rec.captions.count() ? rec.captions[1].c_str() : "";
            if (p.eigen && rec.mode > 0) cap += " #" + std::to_string(rec.mode);
            p.thread->host()->set_caption(p.thread, rec.pane, cap.c_str());
        }
    }
    if (p.stage == 1) plot_header(p);
}

void review_domain(pdedat& p, const ::domain& d) {
    QV_TRACE("control::review_domain");
    if (!p.domain_only && !p.run.debug[dbg::domain]) return;
    // In the status drawing, which the mesh pane shows (a hidden run draws into nothing).
    status_picture& s = p.status_pic;
    plot::review_domain(d, s.canvas, s.xname.c_str(), s.yname.c_str(),
                        [&](const char* text) { p.pause_quit(text, false); });
}

int do_parse(pdedat& p) {
    QV_TRACE("control::do_parse");
    PDEThread& t = owner(p);
    build_header(p);
    t.log_plain(("\nSTART " + std::string(p.folder.c_str()) + p.header_text.c_str() + "\n").c_str());
    int next = parse_file(p);
    if (next == RUN_CLOSE) return next;
    p.errlim_ref = p.errlim_param = find_magic(p, "ERRLIM");
    p.xerrlim_ref = p.xerrlim_param = find_magic(p, "XERRLIM");
    p.terrlim_ref = p.terrlim_param = find_magic(p, "TERRLIM");
    // The drawing settings the SELECT section gave.
    if (p.run.textsize1 > 0) p.set_textsize(p.run.textsize1, p.run.textsize2);
    if (p.run.font >= 0) p.allfonts(p.run.font);
    if (p.run.font_name.length) p.allfonts(p.run.font_name.c_str());
    // The thread's evaluators were bound before the script was read: bound
    // again, their RANDOM sources start from the seed the SELECT section gave.
    if (p.workspace) p.workspace->bind(p);
    if (p.batch.is_batch) {
        t.batch_list = 1;
        t.batch_names.clear();
        for (int k = 1; k <= p.batch.names.count(); ++k) t.batch_names.push_back(p.batch.names[k].c_str());
        t.batch_delay = p.batch.delay;
        t.terminate_batch.store(0);
        return RUN_BATCH;
    }
    if (t.options().parse_only) {
        t.note_outcome(outcome_completed);
        t.log_report("Parse only: the script was read.\n");
        return RUN_DONE;
    }
    set_debug(p);
    aliases(p);
    initialize_plots(p);
    if (p.stage == 1) {
        t.elapsed_seconds.store(0);
        t.run_start_time = std::time(nullptr);
        t.threads = clamp_threads(p.run.threads > 0 ? p.run.threads : t.threads);
        t.log_plain(("Using " + std::to_string(t.threads) + " Thread(s)\n").c_str());
    }
    return next;
}

// ---- settings ----

void sizes(pdedat& p) {
    QV_TRACE("control::sizes");
    runcontrol& c = p.run;
    const int d = p.dimension;
    if (c.aspect == 0) c.aspect = 2;
    if (c.grow3 == 0) c.grow3 = 0.25;
    if (c.grofac == 0) c.grofac = d == 3 ? c.grow3 : 0.3;
    if (c.gridarc == 0) c.gridarc = 30;
    if (c.ngrid == 0) c.ngrid = d == 1 ? 100 : d == 2 ? 15 : 10;
    if (c.mergerr < 0) c.mergerr = 0.01;
    if (c.curvature < 0) c.curvature = c.gridarc;
    p.nregions = p.dimension == 3 && p.built_domain ? p.built_domain->regions.count : p.domain.regions.count;
    int order = c.order < 1 ? 1 : c.order > 3 ? 3 : c.order;
    if (d >= 1 && d <= 3) {
        p.mesh_basis = fem::order_basis[d][order];
        p.linear_basis = fem::order_basis[d][1];
        if (p.mesh) {
            p.mesh->space_dim = d;
            p.mesh->curved = p.run.curvegrid;
            // The cells of a moving mesh curve with their nodes (every cell takes the mesh basis).
            p.mesh->curve_all = p.run.curveall || p.moving_mesh;
            p.mesh->subdivide_flag = p.run.subsplits;
        }
    }
    p.regrid_limit = c.gridlimit;
    p.total_vars = p.field_count;
    p.total_unknowns = p.field_count + p.global_count;
    if (p.workspace) p.workspace->set_rules(d, order);
    p.stage = p.stage < 1 ? 1 : p.stage;
    if (p.time_dependent) {
        if (c.changelim < 0) c.changelim = 0.1;
        p.tr_status();
    } else if (p.eigen || p.modes > 0) {
        p.eigen = 1;
        // A SUBSPACE smaller than MODES could not hold the modes asked for: it holds them at least.
        p.nvectors = c.subspace > 0 ? std::max(c.subspace, p.modes) : std::min(2 * p.modes, p.modes + 8);
        if (c.changelim < 0) c.changelim = 0.5;
        p.eig_status();
    } else {
        if (c.changelim < 0) c.changelim = 0.5;
        p.ss_status();
    }
    if (c.status_window <= 0) c.status_window = 200;
    // The status plots keep the latest STATUS_WINDOW points.
    for (status_plot_slot s : {PLOT_CONVERGENCE, PLOT_NODES, PLOT_ERRORS, PLOT_TIMESTEP})
        if (status_plot_record* r = p.status_plot(s)) r->set_window(c.status_window);
    p.squeeze = c.squeeze == 2 || (c.squeeze == 0 && p.field_count > 4);
    if (p.end_time == 0) p.end_time = p.plots.latest_time;
    if (c.overshoot <= 0) c.overshoot = p.eigen ? 1e-6 : 0.0005;
    if (c.degradecg < 0) c.degradecg = c.overshoot;
}

// ---- grid, analysis, solve ----

namespace {

// The smallest share of memory one cell of a new grid takes while the grid
// stage builds it (nodes, cell records, the front and its search grids);
// measured runs take several times more.
constexpr double grid_bytes_per_cell = 512;

// The nodes of a mesh of `cells` cells at the run's order: a vertex for
// every two triangles, or for every 5.5 tetrahedra in measured volume
// meshes; order p has p^2 or p^3 as many.
double nodes_of(const pdedat& p, double cells) {
    const double order = std::max(1, p.run.order);
    if (p.dimension == 1) return cells * order + 1;
    if (p.dimension == 2) return cells * order * order / 2;
    return cells * order * order * order / 5.5;
}

// Compares the memory a first grid of `cells` cells needs with this
// machine's.  A grid it could not hold is refused as a script error at `at`,
// the text led by `asks` (the setting, "NGRID = 1000"): the mesher would
// otherwise grow until the system stops it.  One it can hold is logged as
// "<estimate>: about ..." when an estimate label is given.
void check_memory(pdedat& p, double cells, const char* estimate, const std::string& asks, const textloc& at) {
    const double memory = platform::physical_memory(), need = cells * grid_bytes_per_cell;
    if (memory <= 0) return;
    const double nodes = nodes_of(p, cells);
    char text[400];
    if (need <= memory) {
        if (estimate) {
            std::snprintf(text, sizeof text, "%s: about %.3g cells and %.3g nodes, %.3g GB\n", estimate, cells, nodes,
                          need / 1e9);
            log_line(p, text);
        }
        return;
    }
    std::snprintf(text, sizeof text,
                  "%s asks for a %s of about %.3g cells and %.3g nodes, which needs at least %.3g GB of memory; "
                  "this machine has %.3g GB",
                  asks.c_str(), p.dimension == 3 ? "volume mesh" : "grid", cells, nodes, need / 1e9, memory / 1e9);
    Thrower::parse_error(at.file ? at : p.end_position, text);
}

// Refuses, before meshing, a grid that NGRID asks for and this machine could
// not hold.
void check_grid_size(pdedat& p) {
    const runcontrol& c = p.run;
    const double range = p.domain.bounds.gridrange;
    if (c.ngrid <= 0 || !(range > 0) || !std::isfinite(range)) return;
    const double h = range / c.ngrid;
    double cells = 0;
    if (p.dimension == 1) {
        cells = c.ngrid;
    } else if (p.dimension == 2) {
        double area = 0;
        // Each region's own area already leaves out the exclusions inside it.
        for (int r = 1; r <= p.domain.regions.count; ++r)
            if (p.domain.regions[r].kind != excludereg) area += std::max(0.0, p.domain.region_area(r));
        // Near-equilateral triangles of side h: about 2.3 of them per h*h.
        cells = 2.3 * area / (h * h);
    } else {
        // Tetrahedra of side h: measured meshes have 6.6 to 8 of them per h^3.
        cells = 6 * p.domain.sampled_volume / (h * h * h);
    }
    check_memory(p, cells, p.dimension == 3 ? "Volume mesh estimate by NGRID" : nullptr,
                 "NGRID = " + std::to_string(c.ngrid), c.ngrid_pos);
}

// Refuses, before meshing, the mesh spacings (MESH_SPACING, MESH_DENSITY) of
// regions, boundary segments and features that ask for more cells than this
// machine could hold, at the spacing that asks for most; logs the estimate
// of a mesh it can hold.
void check_spacing_size(pdedat& p) {
    const runcontrol& c = p.run;
    const double range = p.domain.bounds.gridrange;
    if (!(range > 0) || !std::isfinite(range) || !p.forms || p.forms->spacings.count == 0) return;
    // The largest cell of the grid, as the feature build sizes it.
    const double largest = range / std::max(1, c.ngrid);
    const spacing_demand d = p.dimension == 3 ? p.domain.volume_spacing_demand(largest, c.grofac)
                                              : p.domain.plane_spacing_demand(largest, c.grofac);
    if (d.spacing < 1 || !(d.cells > 0)) return;
    tree* t = p.forms->spacings.at(d.spacing);
    // MESH_DENSITY d is kept as the spacing 1/d.
    const bool density = t && t->op == ops::recipop;
    const double small = density ? 1 / d.smallest : d.smallest;
    char asks[120];
    if (d.largest > d.smallest * (1 + 1e-9))
        std::snprintf(asks, sizeof asks, "%s %.3g", density ? "MESH_DENSITY up to" : "MESH_SPACING down to", small);
    else
        std::snprintf(asks, sizeof asks, "%s = %.3g", density ? "MESH_DENSITY" : "MESH_SPACING", small);
    check_memory(p, d.cells, "Mesh estimate by MESH_SPACING", asks, t ? t->position : textloc{});
}

// The narrow extent of a plan drawn with a breadth (the box of its drawn
// points is not flat) that lies within ten coordinate tolerances, across
// which the path's joints merge; 0 for a plan that is flat or wide enough.
double thin_width(const domain& plan) {
    const dbox3& box = plan.joints.drawn;
    const double width = std::min(box.max.x - box.min.x, box.max.y - box.min.y);
    return width > 0 && width <= 10 * plan.bounds.fuzz ? width : 0;
}

// A mesh without cells is never solved.  A plan that meshes to nothing (its
// regions enclose no area, or one too thin for the coordinate tolerance) is
// a script error, in 2D and under an extrusion alike; a volume mesh that
// came out empty over a plan with area ends the run unanswered.
[[noreturn]] void refuse_empty_mesh(pdedat& p, bool plan_empty) {
    if (p.dimension == 2 || plan_empty) {
        if (const double width = thin_width(p.domain); width > 0) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "The domain is too thin to mesh: it is about %.3g wide over a length of %.3g, within "
                          "the coordinate tolerance %.3g that a plan of that length has",
                          width, p.domain.bounds.gridrange, p.domain.bounds.fuzz);
            Thrower::parse_error(p.end_position, text);
        }
        Thrower::parse_error(p.end_position,
                             "The domain has no area: no REGION's boundary closes around a part of the plane "
                             "(end each path at its start point or with TO CLOSE)");
    }
    const char* text = "Mesh Construction Has Failed\nthe volume mesh has no cells: nothing can be solved on it";
    if (p.thread) p.thread->end_unanswered(text);
    Thrower::halt(text);
}

}  // namespace

int do_gridgen(pdedat& p) {
    QV_TRACE("control::do_gridgen");
    sizes(p);
    timsolve::check_range(p);
    for (auto& s : p.styles) s.setscheme(p.run.colour_scheme, p.run.colorcycle, 0);
    int next = RUN_ANALYZE;
    bool plan_empty = false;  // the plan of an extrusion meshed to no cells
    // Without a region there is nothing to mesh, and every later stage would run on nothing.
    if (p.dimension >= 1 && p.dimension <= 2 && p.domain.regions.count == 0)
        Thrower::parse_error(p.end_position, "The script defines no region: BOUNDARIES must draw the domain");
    switch (p.dimension) {
        case 1:
            p.domain.build_1d_domain();
            check_grid_size(p);
            next = mesher1::grid1d(*p.mesh);
            break;
        case 2:
            p.domain.build_2d_domain();
            check_grid_size(p);
            check_spacing_size(p);
            {
                // The node plot counts the new mesh's nodes and cells from its start.
                p.mesh_host.node_plot_reset();
                run_front_host host(*p.mesh, p.run);
                next = mesher2::grid2d(*p.mesh, &host);
            }
            // The boundary-condition tables go with the plane mesh's grid report.
            if ((p.run.print_grid || p.run.debug[dbg::grid]) && p.forms)
                if (FILE* f = current_context()->log_stream) p.forms->bcs.print_tables(f, p.variable_names);
            break;
        case 3: {
            // The layered domain becomes its three-dimensional topology, so that
            // the faults of its surfaces and layers show here as script errors
            // at their place and DEBUG(GRID3) writes the domain report to the
            // debug file; then the volume mesh is built layer by layer.
            layered_settings& ls = p.domain.settings;
            ls.ngrid = p.run.ngrid;
            ls.ngridx = p.run.ngridx;
            ls.ngridy = p.run.ngridy;
            ls.aspect = p.run.aspect;
            ls.cse = p.run.cse;
            ls.regular = p.run.regular_mesh;
            ls.problem_name = p.problem_name.c_str();
            // SELECT ALIGN_MESH: every layer's mesh follows the layer below.
            if (p.run.align_mesh) p.domain.alignall = 1;
            // The built domain evaluates its face functions in the run (the
            // curved faces of a raised mesh push their nodes onto them).
            p.built_domain = std::make_unique<::domain>(p.domain.problem, p.domain.host);
            p.domain.build_layered(*p.built_domain);
            check_grid_size(p);
            check_spacing_size(p);
            const ::domain& B = *p.built_domain;
            int bricks = 0;
            for (int r = 1; r <= B.regions.count; ++r) bricks += B.regions[r].kind == includereg;
            log_line(p, "Layered domain: " + std::to_string(p.domain.sheet_count()) + " surfaces, " +
                            std::to_string(B.joints.count) + " joints, " + std::to_string(B.edges.count) +
                            " edges, " + std::to_string(B.faces.count) + " faces, " + std::to_string(bricks) +
                            " bricks\n");
            if (p.run.debug[dbg::grid3d])
                if (FILE* f = current_context()->log_stream) B.print(f, "THREE-DIMENSIONAL DOMAIN");
            p.mesh_host.node_plot_reset();
            run_front3_host host(*p.mesh, p.run, &p.domain);
            layeredmesh::build3_outcome built;
            next = mesher3::grid3d(p.domain, *p.built_domain, *p.mesh, build3_settings_of(p.run, p.domain_only != 0),
                                   host, nullptr, &built);
            plan_empty = built.plan_empty;
            // The boundary-condition tables go with the volume mesh's grid report.
            if ((p.run.print_grid || p.run.debug[dbg::grid3d]) && p.forms)
                if (FILE* f = current_context()->log_stream) p.forms->bcs.print_tables(f, p.variable_names);
            break;
        }
        default: {
            char text[40];
            std::snprintf(text, sizeof text, "ILLEGAL DIMENSION %d", p.dimension);
            Thrower::internal_error(text);
        }
    }
    if (p.dimension >= 2 && p.live_cells() == 0) refuse_empty_mesh(p, plan_empty);
    p.grid_number = 1;
    p.nregions = p.dimension == 3 && p.built_domain ? p.built_domain->regions.count : p.domain.regions.count;
    log_line(p, "Grid " + std::to_string(p.grid_number) + ": " + std::to_string(p.live_nodes()) + " nodes, " +
                    std::to_string(p.live_cells()) + " cells\n");
    p.do_status(p.time_dependent ? 2 : p.eigen ? 3 : 1);
    return next;
}

int do_analyze(pdedat& p) {
    QV_TRACE("control::do_analyze");
    if (!p.forms) Thrower::internal_error("The run has no analysed problem");
    p.analysis = std::make_unique<run_analysis>(p);
    p.analysis->fill();
    p.forms->analyze_eq(p.analysis.get());
    p.analysis->give_back();
    fitting::tag_movable_points(p);
    // The equations may not read a time integral (its value follows the time steps, not the unknowns).
    fitting::notints(p, fitting::equation_fits(p));
    fitting::prepare_fits(p);
    for (int k = 1; k <= p.forms->constraints.count; ++k) fitting::map_constraint_fits(p, p.forms->constraints[k]);
    for (int k = 1; k <= p.forms->global_equations.count; ++k)
        fitting::map_constraint_fits(p, p.forms->global_equations[k]);
    log_line(p, "Analysis: " + std::to_string(p.field_count) + " field and " + std::to_string(p.global_count) +
                    " global variables, " + std::to_string(p.forms->equations.count) + " equations, " +
                    std::to_string(p.forms->bcs.count) + " boundary conditions\n");
    return RUN_SOLVE;
}

namespace {
// DEBUG(INIT=2): the initial values are set and plotted, and nothing is
// solved.  The window says so in a box; a run without one ends as a run
// that stopped at a question (its log and standard error say why).
int halt_at_initial_values(pdedat& p) {
    QV_TRACE("control::halt_at_initial_values");
    if (p.workspace) treeval::eval_errlims(p.workspace->contexts[0]);
    init::initial_val(p, p.start_time);
    PDEThread* t = p.thread;
    if (!t) return RUN_FINALPLOTS;
    if (t->options().silent || t->batch_slave())
        t->note_shortfall("INIT=2 Halts: the initial values are plotted and nothing is solved (DEBUG(INIT=2))");
    else
        t->host()->info_box(t, "", "INIT=2 Halts.");
    return RUN_FINALPLOTS;
}
}  // namespace

int do_runjob(pdedat& p) {
    QV_TRACE("control::do_runjob");
    // ---- histories across STAGEGRID stages (plots/pictures/histsave.h) ----
    if (p.stage > 1 && p.run.stagegrid)
        plot::restore_histories(p.plots.records, owner(p).histories, runplots::link(p).history_times);
    if (p.variable_count == 0) return RUN_FINALPLOTS;
    if (p.run.debug[dbg::init] > 1) return halt_at_initial_values(p);
    // A time run records its splits, so that cells merge back where the solution has moved on.
    if (p.mesh) p.mesh->keep_history = p.time_dependent ? 1 : 0;
    if (p.time_dependent) return timsolve::time_stage(p);
    if (p.eigen) return eigensol::eigen_stage(p);
    return cgsolve::steady_stage(p);
}

int do_finalplots(pdedat& p) {
    QV_TRACE("control::do_finalplots");
    if (p.time_dependent) return RUN_NEXTSTAGE;
    // ---- solver structures freed before the final plots ----
    // After the last stage of a steady run nothing reads the system matrix or its
    // preconditioner again (plots, summaries and exports read the solution, the
    // mesh and the fits), so they go before the plots build their own tables.
    if (!p.eigen && p.stage >= p.stages) {
        p.matrix4.release();
        p.linsetup.factor.release();
        p.linsetup.amg.clear();
        p.linsetup.band.release_lu();
        sparsecg::release_packs(p.cgcontrol);
    }
    // ---- end of the freed solver structures ----
    runplots::final_plots(p);
    return RUN_NEXTSTAGE;
}

int do_nextstage(pdedat& p) {
    QV_TRACE("control::do_nextstage");
    PDEThread& t = owner(p);
    if (t.debug_stream()) {
        std::fprintf(t.debug_stream(), "DO_NEXTSTAGE pde %p  MAXSTAGE=%d\n", static_cast<void*>(&p), p.stages);
        std::fflush(t.debug_stream());
    }
    if (p.stages > 1) log_line(p, "END STAGE " + std::to_string(p.stage) + "\n");
    if (p.stages > p.stage && p.stop_code() <= 101) {
        p.test_interrupt();
        bool go_on = p.run.autostage || t.batch_slave() || t.options().silent;
        if (!go_on) go_on = t.host()->ask_choice(&t, "Pause", "Start Next Stage?", "Yes", "No", nullptr) == 1;
        if (go_on) {
            ++p.stage;
            // The next stage is read and gridded anew: its histories go on from these.
            if (p.run.stagegrid) plot::save_histories(p.plots.records, t.histories, runplots::link(p).history_times);
            return p.run.stagegrid ? RUN_PARSE : RUN_ANALYZE;
        }
    }
    if (p.eigen) eig_write(p);
    if (p.plotfile) p.plotfile->closeput();
    if (p.time_dependent) p.tr_status();
    else if (p.eigen) p.eig_status();
    else p.ss_status();
    if (p.set_line) t.host()->report_line(&t, p.set_line, "--DONE--", "");
    log_line(p, "--DONE-- " + now_text() + "\n");
    t.host()->progress_idle(&t);
    if (!t.batch_slave() && !t.options().close_when_done && p.run.notify_done)
        t.host()->info_box(&t, product_identity::product_name.c_str(), "DONE\nClick to continue");
    t.note_outcome(p.stop_code() > 0 ? outcome_halted : outcome_completed);
    return RUN_DONE;
}

int do_stop(pdedat& p, int state) {
    QV_TRACE("control::do_stop");
    PDEThread& t = owner(p);
    if (t.options().parse_only) return state;
    if (state == RUN_DONE) return state;
    if (p.eigen) eig_write(p);
    log_line(p, "--STOP--\n");
    return RUN_NEXTSTAGE;
}

int do_close(pdedat& p) {
    QV_TRACE("control::do_close");
    PDEThread& t = owner(p);
    log_line(p, "END " + now_text() + "\n");
    if (!t.options().parse_only && p.plotfile) p.plotfile->closeput();
    return 1;
}

void eig_write(pdedat& p) {
    QV_TRACE("control::eig_write");
    std::string path = std::string(p.folder.c_str()) + p.problem_name.c_str() + ".eig";
    output_file out;
    if (!out.open(path)) {
        owner(p).note_unwritten(("Can't open Eigenvalue File " + path + ": " + out.reason()).c_str());
        return;
    }
    FILE* f = out.stream();
    std::fprintf(f, "%s\n\nEIGENVALUES\n", p.header_text.c_str());
    for (int i = 1; i <= p.modes; ++i) {
        bstring v;
        v.format_double(i <= p.eigenvalues.count() ? p.eigenvalues[i] : 0.0, 10, false, true);
        std::fprintf(f, "%4d: %s\n", i, v.c_str());
    }
    if (!out.commit())
        owner(p).note_unwritten(("Can't write Eigenvalue File " + path + ": " + out.reason()).c_str());
}

// ---- the restart file ----

std::string restart_dump(pdedat& p) {
    QV_TRACE("control::restart_dump");
    // Every variable of the problem: the nodal ones, then the scalar (global) ones,
    // which read the same value at every node.
    const int vars = std::min(p.field_count + p.global_count, p.variable_names.count());
    // A run halted before its values exist on the mesh (in the grid or analysis stage) has no state to keep.
    bool ready = p.mesh && p.mesh->NCELLS >= 1 && vars >= 1 && p.values.count() >= vars;
    for (int v = 1; ready && v <= vars; ++v) ready = p.values[v].count() >= (v <= p.field_count ? p.mesh->NODES : 1);
    if (!ready) {
        if (p.thread) p.thread->log_report("No restart file: the run was halted before it had values on a mesh.\n");
        return "";
    }
    // A temporary export record: every variable as itself, in every region.
    plotrec rec;
    rec.owner = &p;
    rec.kind = plotkind::xferexport;
    rec.has_file = 1;
    rec.file_name.assign((std::string(p.problem_name.c_str()) + ".rst").c_str());
    const int regions = p.nregions > 0 ? p.nregions : 1;
    rec.region_trees.Create(vars, vars);
    for (int v = 1; v <= vars; ++v) {
        const bstring* name = p.variable_name(v);
        rec.function_labels.push_text(name ? name->c_str() : "");
        rec.functions.append(trees::make_node(ops::varble, v));
        rec.region_trees[v].create(regions, regions);
        for (int r = 1; r <= regions; ++r) rec.region_trees[v][r] = trees::make_node(ops::varble, v);
    }
    // A file that could not be written was reported by the export; an older restart file is left as it was.
    if (!exporter::transfer_export(rec, runplots::link(p))) return "";
    std::string file = rec.export_name.c_str();
    const std::string text = "A restart file has been written to\n" + file +
                             "\nUse TRANSFERMESH or TRANSFERMESHTIME\nin a copy of your original script\nto restart from this file.";
    if (p.thread) p.thread->log_report((text + "\n").c_str());
    if (p.thread && !p.thread->options().silent && !p.thread->batch_slave())
        p.thread->host()->info_box(p.thread, "", text.c_str());
    return file;
}

}  // namespace control

run_stages run_stages::standard() {
    return run_stages{control::do_parse,      control::do_gridgen,    control::do_analyze, control::do_runjob,
                      control::do_finalplots, control::do_nextstage,  control::do_stop,    control::do_close};
}
