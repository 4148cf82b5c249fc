// Error estimation on a run: the estimator's inputs taken from the
// problem-data record (mesh, analysed problem, values, equation map, PDE
// sets, settings, pool, progress box and interrupt polls).
#include <cmath>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "domain/domain.h"
#include "domain/edges.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/records/bcs.h"
#include "solve/estimate/measures.h"
#include "solve/fits/fitcompute.h"
#include "solve/fits/fitrecords.h"
#include "solve/pdedat.h"
#include "solve/pdethread.h"
#include "solve/runanalysis.h"
#include "solve/runhost.h"

namespace measures {

// The input mostly points into the record, and its hooks capture it by reference, so it must not
// outlive p. Each caller builds a new one, which also refreshes the scalar values.
measure_input run_input(pdedat& p) {
    if (!p.mesh) Thrower::internal_error("The run has no mesh to estimate on");
    if (!p.forms) Thrower::internal_error("The run has no analysed problem to estimate");
    measure_input in;
    in.mesh = p.mesh.get();
    in.problem = p.forms;
    in.run = &p;
    in.params = &p.forms->params;
    in.nvars = p.field_count;
    // Slots number the fields first and the globals after them: with 3 fields and 2 globals there
    // are 5 slots, and global 1 is row 4 of the values.
    in.nslots = p.field_count + p.global_count;
    in.values = &p.values;
    in.derivative = p.derivative;
    // A scalar (global) variable keeps its one value first in its row of values.
    measure_state& st = p.measure_data;
    // The copies live in the record's measure state because the input keeps only a pointer to
    // them.
    if (st.scalar_values.count() != p.global_count) st.scalar_values.create(p.global_count);
    for (int s = 1; s <= p.global_count; ++s) {
        const int v = p.field_count + s;
        // A row that is absent or still empty counts as 0.
        st.scalar_values[s] = v <= p.values.count() && p.values[v].count() >= 1 ? p.values[v][1] : 0.0;
    }
    in.scalars = &st.scalar_values;
    in.map = p.assembler ? &p.assembler->equations() : nullptr;
    // An empty set is passed as null.
    in.current_set = p.current_set.count() > 0 ? &p.current_set : nullptr;
    in.final_set = p.final_set.count() > 0 ? &p.final_set : nullptr;
    // The condition of a variable on a side: its boundary id is a joint (one
    // dimension), an edge (two) or a face of the built domain (three).
    in.boundary_bc = [&p](int boundary, int variable) { return p.side_condition(boundary, variable); };
    const ::domain& d = p.domain;
    const int dim = p.dimension;
    if (dim == 2)
        in.curved_boundary = [&d](int boundary, double x, double y, double* on) {
            // Returns false and leaves on untouched for an id outside the edge table or an edge of
            // shape 0. In other dimensions the hook itself stays empty, so it must be tested
            // before a call.
            if (boundary < 1 || boundary > d.edges.count || d.edges[boundary].shape == 0) return false;
            dpoint q{x, y};
            edges::push_to_bdry(d.edges[boundary], q);
            on[0] = q.x, on[1] = q.y;
            return true;
        };
    in.enorm = p.run.enorm;
    // The first positive limit wins: xerrlim = 0 with errlim = 0.002 gives 0.002. The preset is
    // taken as it stands.
    in.xerrlim = p.xerrlim > 0 ? p.xerrlim : p.errlim > 0 ? p.errlim : p.preset_errlim;
    in.err2 = p.run.err2;
    in.galerkin1 = p.run.galerkin1 != 0;
    in.debug = p.run.debug[dbg::measure] != 0;
    in.pool = p.worker_pool();
    in.log = p.thread ? current_context()->log_stream : nullptr;
    // Without a solver thread the progress hooks stay empty, while poll and tick below are set
    // regardless.
    if (PDEThread* t = p.thread) {
        in.hooks.progress_start = [t](const char* title, int total) { t->host()->progress_start(t, title, total); };
        in.hooks.progress_step = [t](int step) {
            // Steps of zero or less are not passed to the host.
            if (step > 0) t->host()->progress_step(t, step);
        };
    }
    in.hooks.poll = [&p] { p.test_interrupt(); };
    in.hooks.tick = [&p] { p.tick(); };
    return in;
}

void get_range(pdedat& p) {
    measure_input in = run_input(p);
    // Calls the overload that takes the estimator's input, not this function again.
    get_range(in, p.measure_data);
    const auto& r = p.measure_data.ranges;
    const int ns = in.nslots;
    if (p.var_ranges.count() != ns) p.var_ranges.create(ns);
    // Ranges are read from index 1, so the vector needs ns + 1 entries to fill every slot; the
    // bound check stops at a shorter one.
    for (int i = 1; i <= ns && std::size_t(i) < r.size(); ++i) p.var_ranges[i] = r[std::size_t(i)].range;
}

void build_measure(pdedat& p, double time) {
    measure_input in = run_input(p);
    build_measure(in, p.measure_data, time);
}

void reset_factors(pdedat& p) {
    // Resetting before a mesh exists does nothing, whereas run_input would throw.
    if (!p.mesh) return;
    reset_factors(p.measure_data, p.mesh->NCELLS, p.field_count);
}

double res_norm(pdedat& p) {
    measure_input in = run_input(p);
    // run_input accepts a run without an assembler and leaves the map null; the residual norm
    // cannot do without it.
    if (!in.map) Thrower::internal_error("The run has no equation map for its residual norm");
    // The scales are handed over only when the right-hand side has been scaled by them.
    double v = res_norm(in, p.measure_data, p.rhs, p.rhs_scaled ? &p.lscale : nullptr);
    p.var_resnorms.copy_serial(p.measure_data.var_resnorms);
    return v;
}

double measure_zgalerkin(pdedat& p, double t, bool combine) {
    measure_input in = run_input(p);
    // The fits the equations use, at the run's time.
    in.hooks.validate_fits = [&p](double time) { fitting::validate_fits(p, fitting::equation_fits(p), time); };
    double v = measure_zgalerkin(in, p.measure_data, t, combine);
    const auto& r = p.measure_data.ranges;
    if (p.var_ranges.count() != in.nslots) p.var_ranges.create(in.nslots);
    for (int i = 1; i <= in.nslots && std::size_t(i) < r.size(); ++i) p.var_ranges[i] = r[std::size_t(i)].range;
    return v;
}

double measure_ss(pdedat& p, double t, bool combine) { return measure_zgalerkin(p, t, combine); }

double max_measure(pdedat& p) { return p.mesh ? max_measure(*p.mesh) : 0.0; }

double measure_modes(pdedat& p, int count) {
    measure_input in = run_input(p);
    in.hooks.validate_fits = [&p](double time) { fitting::validate_fits(p, fitting::equation_fits(p), time); };
    std::vector<const dvector2*> modes;
    // Modes count from 1 and the vector from 0. Fewer than count are passed when fewer
    // eigenvectors are stored.
    for (int k = 1; k <= count && std::size_t(k) <= p.eigenvectors.size(); ++k) modes.push_back(p.eigenvectors[std::size_t(k - 1)]);
    return measure_modes(in, p.measure_data, modes, p.eigenvalues);
}

namespace {

// The analysed trees of fit n by region 1..nregions (the tree as read where a region has none).
std::vector<tree*> fit_trees(pdedat& p, int n) {
    std::vector<tree*> out;
    // A run without compartments is treated as one region, so the list is never empty.
    const int regions = p.compartment_count > 0 ? p.compartment_count : 1;
    for (int g = 1; g <= regions; ++g) out.push_back(p.analysis ? p.analysis->find_fit_tree(n, g, 0) : nullptr);
    // The tree as read is substituted only when there is no analysis at all; with one, the result
    // of its lookup stands, null included.
    if (!p.analysis && n >= 1 && std::size_t(n) <= p.fits.size())
        for (tree*& t : out) t = p.fit_record(n).first;
    return out;
}

// The item's optional second argument: the delta of a front or the weight of a resolve item. Null
// also for a number outside the fits.
tree* second_tree(pdedat& p, int n) {
    return n >= 1 && std::size_t(n) <= p.fits.size() ? p.fit_record(n).second : nullptr;
}

}  // namespace

double map_fronts(pdedat& p) {
    // Tested before run_input, so a run without fronts needs neither mesh nor analysed problem
    // here.
    if (p.front_fits.count() == 0) return 0;
    measure_input in = run_input(p);
    std::vector<front_item> fronts;
    for (int k = 1; k <= p.front_fits.count(); ++k) {
        // The reference is good only until the next emplace_back, which may move the items.
        front_item& f = fronts.emplace_back();
        f.criterion = fit_trees(p, p.front_fits[k]);
        f.delta = second_tree(p, p.front_fits[k]);
    }
    return map_fronts(in, fronts);
}

double resolve(pdedat& p, double t) {
    if (p.resolve_fits.count() == 0) return 0;
    measure_input in = run_input(p);
    std::vector<resolve_item> items;
    for (int k = 1; k <= p.resolve_fits.count(); ++k) {
        resolve_item& r = items.emplace_back();
        r.expression = fit_trees(p, p.resolve_fits[k]);
        r.weight = second_tree(p, p.resolve_fits[k]);
    }
    int materials = p.domain.nmaterials;
    // Without a material count from the domain, the highest number on a live cell serves: cells of
    // materials 1, 3 and 2 give 3.
    if (materials < 1) {
        const compmesh& m = *p.mesh;
        for (int c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) materials = std::max(materials, m.CELLMAT[c]);
    }
    // What the items read is validated first; each item is projected by the
    // fit system material by material into its own fit record, which the
    // expressions that use the item then read.
    in.hooks.validate_fits = [&p](double time) { fitting::validate_fits(p, p.resolve_fits, time); };
    fit_results& R = p.fitres;
    // The fit records must match the fits in number before their values can be filled; if they
    // still do not, project_material does the projection and no record is written.
    if (R.count != int(p.fits.size())) fitting::prepare_fits(p);
    const bool records = R.count == int(p.fits.size()) && R.values.count() == R.count;
    auto project = [&](int k, int g, double time, dvector& nodal) {
        treevector trees;
        for (tree* x : items[std::size_t(k - 1)].expression) trees.append(x);
        // A negative selection means a material to the fit system, a positive one a region. The
        // null weight leaves out the smoothing term.
        if (records) fitting::project(p, -g, time, trees, nullptr, nodal);
        else project_material(in, items[std::size_t(k - 1)].expression, g, time, nodal);
        trees.release(false);
    };
    measure_state& st = p.measure_data;
    // The fitted values stay in the measure state, so the next call's projections start from them.
    const double e = resolve(in, items, materials, project, t, st.resolve_fitted, st.resolve_errors);
    if (records) {
        for (int i = 1; i <= p.resolve_fits.count(); ++i) {
            const int k = p.resolve_fits[i];
            if (k < 1 || k > R.values.count()) continue;
            // Item i's result goes to the record of the fit it names. The record is marked valid
            // only after values and basis are in place.
            R.values[k].copy_serial(st.resolve_fitted[std::size_t(i - 1)]);
            R.basis[std::size_t(k)] = std::uint8_t(p.mesh->basis);
            R.set_valid(k, true);
        }
    }
    return e;
}

}  // namespace measures
