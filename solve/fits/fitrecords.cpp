// The run's fit records: sizing, invalidation, validation and what the
// evaluator's leaves read.
#include "solve/fits/fitrecords.h"

#include <bit>
#include <cstring>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysis.h"
#include "expr/eval/treeval.h"
#include "expr/trees/optable.h"
#include "expr/trees/trees.h"
#include "expr/analysis/formulas.h"
#include "fem/elements/basis.h"
#include "fem/elements/evalshape.h"
#include "solve/evalspace.h"
#include "solve/fits/fitcompute.h"
#include "solve/pdedat.h"
#include "solve/runanalysis.h"

void fit_results::size(int n) {
    count = n > 0 ? n : 0;
    std::size_t s = std::size_t(count) + 1;
    values.Create(count, count);
    valid = std::make_unique<std::atomic<std::uint8_t>[]>(s);
    for (std::size_t k = 0; k < s; ++k) valid[k].store(0, std::memory_order_relaxed);
    argdep.assign(s, 0);
    scalars.create(count);
    times.create(count);
    points.assign(s, dpoint3{});
    basis.assign(s, 0);
    val_cell.assign(s, 0);
    derivs.clear();
    for (std::size_t k = 0; k < s; ++k) derivs.push_back(std::make_unique<dvector2>());
    signature.assign(s, 0);
    signed_.assign(s, 0);
    serial.assign(s, 0);
    grid_of.assign(s, -1);
    reads.assign(s, {});
    reads_all.assign(s, 0);
    reads_lambda.assign(s, 0);
    projections = computations = 0;
}

namespace fitting {

namespace {

const analysis_fit* record_of(pdedat& p, int k) {
    if (!p.analysis || k < 1 || std::size_t(k) > p.analysis->fits.size()) return nullptr;
    return &p.analysis->fits[std::size_t(k - 1)];
}

int op_of(pdedat& p, int k) {
    return k >= 1 && std::size_t(k) <= p.fits.size() ? p.fits[std::size_t(k - 1)]->op : -1;
}

// Notes the variables the tree reads; leaves whose reads cannot be told
// from the tree (definitions, functions, tables, eigenvectors, errors) mean "any".
void note_reads(const tree* root, std::vector<int>& vars, std::uint8_t& all, std::uint8_t& lambda) {
    std::vector<const tree*> stack{root};
    while (!stack.empty()) {
        const tree* t = stack.back();
        stack.pop_back();
        if (!t) continue;
        switch (t->op) {
        case ops::varble:
        case ops::vardot:
        case ops::jump:
        case ops::jump1: {
            int v = t->index;
            bool seen = false;
            for (int u : vars) seen = seen || u == v;
            if (!seen) vars.push_back(v);
            continue;
        }
        case ops::lambda:
        case ops::lambdar:
        case ops::lambdai:
        case ops::mode: lambda = 1; continue;
        case ops::subref:
        case ops::param:
        case ops::stageparam:
        case ops::stageval:
        case ops::function:
        case ops::tableval:
        case ops::eigvec:
        case ops::varrayref:
        case ops::error:
        case ops::cellsize: all = 1; continue;
        default: break;
        }
        if (t->group == leafop) continue;
        for (int k = 1; k <= t->arity; ++k) stack.push_back(t->operand(k));
    }
}

// A running 64-bit hash.
struct hasher {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    void add(std::uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
    }
    void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
    void add(const dvector& v) {
        add(std::uint64_t(v.count()));
        const double* d = v.elements();
        // Four lanes keep the loop free of the serial dependence of one hash.
        std::uint64_t lane[4] = {1, 2, 3, 4};
        int n = v.count(), i = 0;
        for (; i + 4 <= n; i += 4)
            for (int j = 0; j < 4; ++j) lane[j] = (lane[j] ^ std::bit_cast<std::uint64_t>(d[i + j])) * 0x100000001b3ull;
        for (; i < n; ++i) lane[0] = (lane[0] ^ std::bit_cast<std::uint64_t>(d[i])) * 0x100000001b3ull;
        for (std::uint64_t l : lane) add(l);
    }
};

// The hashes of the nodal vectors met during one validation (the values do
// not change while records are computed), so that many records reading one
// variable hash its values once.
struct vector_hashes {
    std::vector<std::pair<const dvector*, std::uint64_t>> known;
    std::uint64_t of(const dvector& v) {
        for (const auto& [at, h] : known)
            if (at == &v) return h;
        hasher h;
        h.add(v);
        known.emplace_back(&v, h.h);
        return h.h;
    }
};
thread_local vector_hashes* hash_cache = nullptr;

// Keeps a cache of vector hashes for the validation in progress on this thread.
struct hash_scope {
    vector_hashes own;
    vector_hashes* saved = hash_cache;
    hash_scope() {
        if (!hash_cache) hash_cache = &own;
    }
    ~hash_scope() { hash_cache = saved; }
    hash_scope(const hash_scope&) = delete;
    hash_scope& operator=(const hash_scope&) = delete;
};

void add_variable(hasher& h, const dvector2* set, int v) {
    if (!set || v < 1 || v > set->count()) return;
    const dvector& d = (*set)[v];
    if (hash_cache) h.add(hash_cache->of(d));
    else h.add(d);
}

// What record k is computed from: the mesh, the stage, and by its classes
// the values it reads, the eigenvalue, the time and the fits it uses.
std::uint64_t signature_of(pdedat& p, int k, const evalcontext& ctx) {
    const analysis_fit* r = record_of(p, k);
    fit_results& R = p.fitres;
    hasher h;
    h.add(std::uint64_t(p.grid_number));
    h.add(std::uint64_t(p.mesh ? p.mesh->NODES : 0));
    h.add(std::uint64_t(p.mesh ? p.mesh->NCELLS : 0));
    h.add(std::uint64_t(p.stage));
    if (!r) return h.h;
    if (r->rhs_class >= Varex || R.reads_all[std::size_t(k)]) {
        const dvector2* sets[6] = {ctx.solution, ctx.derivative, p.stored[0], p.stored[1], p.stored[2], p.stored[3]};
        int nsets = p.time_dependent ? 6 : 1;
        if (R.reads_all[std::size_t(k)]) {
            for (int s = 0; s < nsets; ++s)
                if (sets[s])
                    for (int v = 1; v <= sets[s]->count(); ++v) add_variable(h, sets[s], v);
            h.add(p.cell_errors);
        } else {
            for (int v : R.reads[std::size_t(k)])
                for (int s = 0; s < nsets; ++s) add_variable(h, sets[s], v);
        }
    }
    if (r->rhs_class >= Lamdex || R.reads_lambda[std::size_t(k)] || R.reads_all[std::size_t(k)]) {
        h.add(p.eigenvalues);
        h.add(std::uint64_t(p.mode));
    }
    if (r->time_class == Timex) h.add(ctx.time);
    for (int j = 1; j <= r->depends.count(); ++j) {
        int d = r->depends[j];
        if (d != k && d >= 1 && d <= R.count) h.add(R.serial[std::size_t(d)]);
    }
    return h.h;
}

// Whether record k's result is current: valid, and of the current mesh.
bool current(pdedat& p, int k) {
    const fit_results& R = p.fitres;
    if (!R.is_valid(k)) return false;
    int op = op_of(p, k);
    return op == ops::jelem || op == ops::timeint || R.grid_of[std::size_t(k)] == p.grid_number;
}

// Computes record k (its dependencies valid), by its operator.
void compute(pdedat& p, int k, evalcontext& ctx, ServiceThreadVector* pool) {
    QV_TRACE("fitting::validate_fit");
    fit_results& R = p.fitres;
    const fit_request& f = *p.fits[std::size_t(k - 1)];
    const analysis_fit* r = record_of(p, k);
    int nodes = p.mesh ? p.mesh->NODES : 0;
    std::uint8_t basis = p.mesh ? std::uint8_t(p.mesh->basis) : 0;
    ++R.computations;
    switch (f.op) {
    case ops::fitfun: {
        lvector none;
        dvector none_values;
        mass_matrix(p, 0, f.second, ctx, none, true);
        dvector& out = R.values[k];
        if (out.count() != nodes) out.create(nodes);
        if (r && r->trees.count > 0) {
            fit(p, out, 0, ctx, r->trees, none, none_values, pool);
        } else {
            // Not analysed: the argument as read serves every cell (borrowed).
            treevector own;
            own.append(f.first);
            try {
                fit(p, out, 0, ctx, own, none, none_values, pool);
            } catch (...) {
                own.release(false);
                throw;
            }
            own.release(false);
        }
        R.basis[std::size_t(k)] = basis;
        ++R.projections;
        break;
    }
    case ops::resolfun: return;  // the resolve pass computes it
    case ops::SAVE:
        do_save(p, k, R.values[k], ctx, pool);
        R.basis[std::size_t(k)] = basis;
        break;
    case ops::LUMP:
        do_lump(p, k, R.values[k], ctx, pool);
        R.basis[std::size_t(k)] = basis;
        break;
    case ops::globalmin:
    case ops::globalmax:
    case ops::timemin:
    case ops::timemax:
        // A time extremum follows the accepted steps only (never a Newton or
        // line-search trial); elsewhere it is valid with its running value.
        if (f.op == ops::globalmin || f.op == ops::globalmax || R.advancing)
            find_minmax(p, k, ctx);
        break;
    case ops::volint: R.scalars[k] = do_volint(p, k, ctx, pool); break;
    case ops::surfint: R.scalars[k] = do_surfint(p, k, ctx); break;
    case ops::bdryint: R.scalars[k] = do_bdryint(p, k, ctx); break;
    case ops::timeint: break;  // advanced by the time stepper
    case ops::jelem:
        R.basis[std::size_t(k)] = basis;
        R.set_valid(k, R.values[k].count() == nodes);
        ++R.serial[std::size_t(k)];
        return;
    case ops::valop: {
        fitview v = p.val_point(k, ctx, p.val_derivatives.wanted(k) ? R.derivs[std::size_t(k)].get() : nullptr);
        R.scalars[k] = v.value;
        R.val_cell[std::size_t(k)] = v.current_cell;
        break;
    }
    case ops::error: R.basis[std::size_t(k)] = basis; break;  // nothing is computed here
    case ops::bxposop:
    case ops::byposop:
    case ops::bzposop: break;  // found at each use
    case 0: return;            // FRONT items: read by the front pass
    default: Thrower::internal_error("Illegal FIT operator");
    }
    ++R.serial[std::size_t(k)];
    R.grid_of[std::size_t(k)] = p.grid_number;
    R.set_valid(k, true);
}

// Whether an unchanged signature lets record k be made valid without computing:
// not for Jacobian elements (filled by the assembly), VAL (cheap, found at its
// point), time extrema (they follow the steps) and argument-dependent records
// (their arguments are not in the signature).
bool reusable(pdedat& p, int k) {
    int op = op_of(p, k);
    return op != ops::jelem && op != ops::valop && op != ops::timemin && op != ops::timemax &&
           !p.fitres.argdep[std::size_t(k)];
}

// Makes record k current: its dependencies first, then the record itself,
// unless what it is computed from is unchanged since its last computation.
void refresh(pdedat& p, int k, evalcontext& ctx, ServiceThreadVector* pool) {
    fit_results& R = p.fitres;
    const analysis_fit* r = record_of(p, k);
    if (r && r->depends.count() > 0) {
        // The list is closed: validate stale members whose own dependencies are
        // current, pass by pass (no recursion; the analysis refused cycles).
        const nvector& d = r->depends;
        for (int pass = 0; pass <= d.count(); ++pass) {
            bool pending = false, progress = false;
            for (int j = 1; j <= d.count(); ++j) {
                int m = d[j];
                if (m == k || m < 1 || m > R.count || current(p, m) || R.argdep[std::size_t(m)]) continue;
                const analysis_fit* rm = record_of(p, m);
                bool ready = true;
                if (rm)
                    for (int i = 1; i <= rm->depends.count() && ready; ++i) {
                        int q = rm->depends[i];
                        ready = q == m || q < 1 || q > R.count || current(p, q) || R.argdep[std::size_t(q)];
                    }
                if (!ready) {
                    pending = true;
                    continue;
                }
                std::uint64_t s = signature_of(p, m, ctx);
                if (reusable(p, m) && R.signed_[std::size_t(m)] && R.signature[std::size_t(m)] == s) {
                    R.set_valid(m, true);
                } else {
                    compute(p, m, ctx, pool);
                    R.signature[std::size_t(m)] = signature_of(p, m, ctx);
                    R.signed_[std::size_t(m)] = 1;
                }
                progress = true;
            }
            if (!pending || !progress) break;
        }
    }
    std::uint64_t s = signature_of(p, k, ctx);
    if (reusable(p, k) && R.signed_[std::size_t(k)] && R.signature[std::size_t(k)] == s) {
        R.set_valid(k, true);
        return;
    }
    compute(p, k, ctx, pool);
    R.signature[std::size_t(k)] = signature_of(p, k, ctx);
    R.signed_[std::size_t(k)] = 1;
}

// The fit context of the calling thread: its third context, element and point,
// bound to the run's values and the time, with the rules of the mesh basis.
evalcontext& fit_context(pdedat& p, double time) {
    evalspace* w = &evalspaces::bound(p);
    evalcontext& ctx = w->contexts[2];
    integral_rules(p, ctx);
    ctx.solution = p.solution ? p.solution : &p.values;
    ctx.derivative = p.derivative;
    ctx.time = time;
    fem::element& e = w->elements[2];
    if (p.mesh && (e.basis != p.mesh->basis || !e.shape)) e.setup(fem::basis_selector(p.mesh->basis));
    w->points[2].set_element(&e);
    ctx.point = &w->points[2];
    ctx.cell = nullptr;
    return ctx;
}

}  // namespace

void prepare_fits(pdedat& p) {
    QV_TRACE("fitting::prepare_fits");
    fit_results& R = p.fitres;
    int n = int(p.fits.size());
    R.size(n);
    for (int k = 1; k <= n; ++k) {
        const fit_request& f = *p.fits[std::size_t(k - 1)];
        R.argdep[std::size_t(k)] = f.function_args;
        if (f.op == ops::timemin) R.scalars[k] = 1e300;
        if (f.op == ops::timemax) R.scalars[k] = -1e300;
        const analysis_fit* r = record_of(p, k);
        std::vector<int>& vars = R.reads[std::size_t(k)];
        std::uint8_t all = 0, lambda = 0;
        if (r) {
            if (r->function_argument) R.argdep[std::size_t(k)] = 1;
            for (int c = 1; c <= r->trees.count; ++c) note_reads(r->trees[c], vars, all, lambda);
            if (r->trees.count == 0) note_reads(r->argument, vars, all, lambda);
        } else {
            note_reads(f.first, vars, all, lambda);
        }
        note_reads(f.second, vars, all, lambda);
        R.reads_all[std::size_t(k)] = all;
        R.reads_lambda[std::size_t(k)] = lambda;
    }
}

bool reads_mode(const pdedat& p, int k) {
    const fit_results& R = p.fitres;
    if (k < 1 || k > R.count) return false;
    const std::size_t i = std::size_t(k);
    if (R.reads_all[i] || R.reads_lambda[i] || !R.reads[i].empty()) return true;
    const analysis_fit* r = record_of(const_cast<pdedat&>(p), k);
    return r && r->rhs_class >= Varex;
}

void invalidate_fits(pdedat& p, int level, int variable) {
    QV_TRACE("fitting::invalidate_fits");
    fit_results& R = p.fitres;
    for (int k = 1; k <= R.count; ++k) {
        const analysis_fit* r = record_of(p, k);
        int rhs = r ? int(r->rhs_class) : int(Lamdex);
        int tc = r ? int(r->time_class) : int(Timex);
        if (!(rhs >= level || tc == Timex)) continue;
        if (variable != 0) {
            bool listed = false;
            if (r)
                for (int j = 1; j <= r->variables.count() && !listed; ++j) listed = r->variables[j] == variable;
            if (!listed) continue;
        }
        R.set_valid(k, false);
    }
}

bool locates_points(pdedat& p, const nvector& list) {
    for (int i = 1; i <= list.count(); ++i) {
        const int k = list[i];
        if (op_of(p, k) == ops::valop) return true;
        const analysis_fit* r = record_of(p, k);
        if (!r) continue;
        for (int j = 1; j <= r->depends.count(); ++j)
            if (op_of(p, r->depends[j]) == ops::valop) return true;
    }
    return false;
}

void validate_fits(pdedat& p, const nvector& list, double time, dvector2* values, dvector2* rates) {
    if (list.count() == 0) return;
    QV_TRACE("fitting::validate_fits");
    fit_results& R = p.fitres;
    if (R.count != int(p.fits.size())) prepare_fits(p);
    MutexLocker lock(&R.mutex, "fitting::validate_fits");
    hash_scope hashes;
    evalcontext& ctx = fit_context(p, time);
    if (values) ctx.solution = values;
    if (rates) ctx.derivative = rates;
    // The whole-mesh cell finder is large (about 230 bytes a cell): it is built
    // here, with the workers, only for lists that locate points; any other
    // point lookup builds it on first use.
    if (locates_points(p, list)) p.ready_finder(p.worker_pool());
    for (int i = 1; i <= list.count(); ++i) {
        int k = list[i];
        if (k < 1 || k > R.count || current(p, k) || R.argdep[std::size_t(k)]) continue;
        refresh(p, k, ctx, p.worker_pool());
    }
}

void refresh_equation_fits(pdedat& p, double time, dvector2* values, dvector2* rates) {
    // Every record that reads values or time is stale now, not only those of the equations.
    invalidate_fits(p, 3);
    const nvector& list = equation_fits(p);
    if (list.count() > 0) validate_fits(p, list, time, values, rates);
}

void validate_fit(pdedat& p, int k, evalcontext& ctx) {
    fit_results& R = p.fitres;
    if (R.count != int(p.fits.size())) prepare_fits(p);
    if (k < 1 || k > R.count) return;
    MutexLocker lock(&R.mutex, "fitting::validate_fit");
    refresh(p, k, ctx, nullptr);
}

void fit_closure(pdedat& p, nvector& list) {
    if (p.analysis) p.analysis->fit_closure(list);
}

void notints(pdedat& p, const nvector& list) {
    for (int i = 1; i <= list.count(); ++i) {
        int k = list[i];
        if (op_of(p, k) != ops::timeint) continue;
        const char* msg = "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\nUse a SCALAR VARIABLE";
        const fit_request& f = *p.fits[std::size_t(k - 1)];
        if (f.first) Thrower::node_error(f.first, msg);
        Thrower::parse_error(f.source, msg);
    }
}

const nvector& equation_fits(pdedat& p) {
    static const nvector none;
    return p.analysis ? p.analysis->equation_fits : none;
}

namespace {

// What a leaf reads of record k's stored result.
void read_result(pdedat& p, int k, int op, fitview& v) {
    const fit_results& R = p.fitres;
    v.valid = R.is_valid(k);
    switch (op) {
    case ops::fitfun:
    case ops::SAVE:
    case ops::jelem:
    case ops::error:
    case ops::resolfun: v.nodal = &R.values[k]; break;
    case ops::LUMP: break;
    case ops::globalmin:
    case ops::globalmax:
        v.value = v.extreme = R.scalars[k];
        v.where[0] = R.points[std::size_t(k)].x;
        v.where[1] = R.points[std::size_t(k)].y;
        v.where[2] = R.points[std::size_t(k)].z;
        break;
    case ops::timemin:
    case ops::timemax:
        v.value = R.scalars[k];
        v.extreme = R.times[k];
        break;
    case ops::valop:
        v.value = R.scalars[k];
        v.layers = R.derivs[std::size_t(k)].get();
        v.current_cell = R.val_cell[std::size_t(k)];
        break;
    default: v.value = R.scalars[k]; break;
    }
}

}  // namespace

fitview view(pdedat& p, int k, evalcontext& ctx) {
    fit_results& R = p.fitres;
    fitview v;
    if (k < 1 || std::size_t(k) > p.fits.size()) return v;
    if (R.count != int(p.fits.size())) {
        MutexLocker lock(&R.mutex, "fitting::prepare_fits");
        if (R.count != int(p.fits.size())) prepare_fits(p);
    }
    int op = op_of(p, k);
    if (op == ops::timeint) {
        // Advanced by the time stepper only; read as it stands.
        v.valid = true;
        v.value = R.scalars[k];
        return v;
    }
    // A result of an earlier mesh is stale whatever its flag says.
    bool filled = false;
    if ((!current(p, k) || R.argdep[std::size_t(k)]) && !in_pool_job()) {
        MutexLocker lock(&R.mutex, "fitting::validate_fit");
        if (!current(p, k) || R.argdep[std::size_t(k)]) {
            R.set_valid(k, false);
            // A context of its own: the caller's context is in the middle of an evaluation.
            evalcontext own;
            treeval::bind_context(own, &p, p.forms ? &p.forms->params : nullptr);
            integral_rules(p, own);
            own.solution = ctx.solution ? ctx.solution : &p.values;
            own.derivative = ctx.derivative;
            own.time = ctx.time;
            // The caller's function frames, so that an argument-dependent record sees its call's arguments.
            own.frames.Create(ctx.frames.count(), ctx.frames.count());
            for (int d = 1; d <= ctx.frames.count(); ++d) own.frames[d].copy_serial(ctx.frames[d]);
            own.function_stack.resize(0);
            for (int i = 1; i <= ctx.function_stack.count(); ++i) own.function_stack.append(ctx.function_stack[i]);
            fem::element e;
            if (p.mesh) e.setup(fem::basis_selector(p.mesh->basis));
            fem::localize q;
            q.set_element(&e);
            own.point = &q;
            p.ready_finder();
            hash_scope hashes;
            refresh(p, k, own, nullptr);
            own.point = nullptr;
            own.cell = nullptr;
            // The result of this call's arguments, read before another call may compute its own.
            if (R.argdep[std::size_t(k)]) read_result(p, k, op, v), filled = true;
        }
    }
    if (!filled) read_result(p, k, op, v);
    return v;
}

double lumped(pdedat& p, int k, evalcontext& ctx) {
    fit_results& R = p.fitres;
    if (k < 1 || k > R.count || !ctx.cell) return 0;
    const dvector& v = R.values[k];
    int c = ctx.cell->cell;
    return c >= 1 && c <= v.count() ? v[c] : 0;
}

}  // namespace fitting
