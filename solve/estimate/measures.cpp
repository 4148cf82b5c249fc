// Error estimation: variable ranges, error factors, the weighted residual
// norm and the bubble-residual estimate of the cell errors.
#include "solve/estimate/measures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/clocks.h"
#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "base/runtime/servicethread.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/records/bcs.h"
#include "expr/symbolic/modifier.h"
#include "expr/symbolic/treedif.h"
#include "expr/symbolic/treesimp.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/trees.h"
#include "fem/assembly/assembly.h"
#include "fem/elements/element.h"
#include "fem/elements/errorbasis.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/compmesh.h"
#include "numeric/dense/dmatrix.h"
#include "numeric/functions/vecnorm.h"

namespace measures {

namespace {

// Whether a side of the cell lies on a domain boundary (its boundary id; the
// children of a split keep the ids of their parent's sides, but not its flags).
bool boundary_cell(const compmesh& m, int c) {
    for (int k = 1; k <= m.cell_dim + 1; ++k)
        if (m.BDID(c, k) > 0) return true;
    return false;
}

bool is_zero(const tree* t) { return !t || t->op == ops::realzero; }

int slot_count(const measure_input& in) { return in.nslots > 0 ? in.nslots : in.nvars; }

bool in_set(const nvector* set, int j) { return !set || set->find(std::uint16_t(j)) != 0; }

const variable* variable_record(const measure_input& in, int j) {
    if (!in.problem || !in.problem->problem) return nullptr;
    return in.problem->problem->variables.at(j);
}

// A mesh-moving variable stands for a coordinate and takes no part in the estimates.
bool moves_mesh(const measure_input& in, int j) {
    const variable* v = variable_record(in, j);
    return v && v->mesh_mover != 0;
}

tree* tree_at(const treevector& v, int g) { return g >= 1 && g <= v.count ? v[g] : nullptr; }

tree* tree_at(const treevector2& v, int g, int k) {
    if (g < 1 || g > v.count) return nullptr;
    const treevector& row = v[g];
    return k >= 1 && k <= row.count ? row[k] : nullptr;
}

// Whether equation j has time terms in some region.
bool has_dt(const measure_input& in, int j) {
    if (!in.problem || j < 1 || j > in.problem->equations.count) return false;
    const eqn& e = in.problem->equations[j];
    for (int g = 1; g <= e.time.count; ++g)
        if (!is_zero(e.time[g])) return true;
    return false;
}

// A worker's evaluation workspace for one pass.
struct cell_space {
    evalcontext ctx;
    fem::element e;
    cell_record rec;
    dmatrix M, local;
    dvector g1, g2, g3, gs, r, x, b;
    lvector pivots;
};

// Workspaces by worker 1..8 bound to the run, the values and the time,
// with the volume rules of the order (0..3), or with integral the rules of
// integrals over a basis of that order (exact to degree 2 order + 2).
std::vector<std::unique_ptr<cell_space>> make_spaces(const measure_input& in, double time, int rule_order,
                                                     bool integral = false) {
    std::vector<std::unique_ptr<cell_space>> out;
    const int dim = in.mesh->cell_dim;
    for (int w = 0; w <= ServiceThreadVector::max_workers; ++w) {
        auto s = std::make_unique<cell_space>();
        treeval::bind_context(s->ctx, in.run, in.params);
        s->ctx.analysis = in.problem;
        s->ctx.solution = const_cast<dvector2*>(in.values);
        s->ctx.derivative = const_cast<dvector2*>(in.derivative);
        s->ctx.time = time;
        s->e.setup(in.mesh->basis);
        if (integral) fem::integral_rules(s->ctx.volume_rule, s->ctx.side_rule, dim, rule_order);
        else fem::eval_rules(s->ctx.volume_rule, s->ctx.side_rule, dim, rule_order);
        out.push_back(std::move(s));
    }
    return out;
}

// Loads cell c into the workspace with the error basis as test functions.
void load_error_cell(const measure_input& in, cell_space& w, int c, fem::basis_selector eb, bool sides) {
    in.mesh->load_cell(w.rec, c);
    fem::load_cell(w.e, w.rec);
    treeval::load_cell(w.ctx, w.e, w.e.basis);
    if (sides) treeval::load_cell_sides(w.ctx, w.e);
    fem::bind_error_basis(w.ctx, eb);
}

// Runs job over cells 1..n on the pool (serially without one).
void run_cells(const measure_input& in, service_job job, void* arg, int n, const char* label) {
    if (n < 1) return;
    if (in.pool && in.pool->count() > 1) in.pool->run(job, arg, n, label);
    else job(arg, 1, n, 1);
}

fem::basis_selector error_selector(const compmesh& m) {
    return fem::error_basis(m.cell_dim, std::max(1, int(fem::basis_order[m.basis])));
}

double sum_squares(const dmatrix& M) {
    double s = 0;
    for (int i = 1; i <= M.rows(); ++i)
        for (int j = 1; j <= M.cols(); ++j) s += M(i, j) * M(i, j);
    return s;
}

// Entry i of a Galerkin vector of n entries (an array of another length is no term).
double entry(const dvector& v, int i, int n) { return v.count() == n ? v[i] : 0.0; }

// ---- error factors ----

// The error factors of a range of cells (pool job "measurethread").
struct measure_job {
    const measure_input* in;
    measure_state* st;
    std::vector<std::unique_ptr<cell_space>>* spaces;

    static void run(void* arg, int lo, int hi, int worker) {
        auto& j = *static_cast<measure_job*>(arg);
        j.partial_measure(lo, hi, *(*j.spaces)[std::size_t(worker)]);
    }

    void partial_measure(int lo, int hi, cell_space& w) {
        const measure_input& I = *in;
        compmesh& m = *I.mesh;
        const int nv = I.nvars;
        const std::uint32_t mask = I.progress_mask;
        for (int c = lo; c <= hi; ++c) {
            const std::uint32_t q = std::uint32_t(c - lo + 1);
            if ((c & 4095) == 0 && I.hooks.poll) I.hooks.poll();
            if (!m.cell_live(c)) continue;
            if ((q & mask) == 0) {
                if (I.hooks.progress_step) I.hooks.progress_step(int(mask) + 1);
                if (I.hooks.poll) I.hooks.poll();
            }
            // The block of the equation on the cell, tested with the mesh basis: a
            // bubble test sees nothing of a linear trial function under a
            // second-order operator (its block would be rounding noise).
            I.mesh->load_cell(w.rec, c);
            fem::load_cell(w.e, w.rec);
            treeval::load_cell(w.ctx, w.e, w.e.basis);
            const int g = m.CELLREG[c];
            for (int j = 1; j <= nv; ++j) {
                if (!in_set(I.current_set, j) || !I.run->is_active(j, g) || moves_mesh(I, j)) continue;
                const eqn& e = I.problem->equations[j];
                const bool dt = has_dt(I, j);
                const factor_blocks& fb = st->blocks;
                for (int k : fb.groups[std::size_t(fb.group_of[std::size_t(j)])]) {
                    if (!in_set(I.current_set, k)) continue;
                    double s = 0;
                    tree* t = tree_at(e.volume_jacobian, g, k);
                    if (!is_zero(t)) {
                        treeval::voljac_matrix(w.ctx, w.M, t);
                        s += sum_squares(w.M);
                    }
                    if (dt) {
                        tree* tt = tree_at(e.time_jacobian, g, k);
                        if (!is_zero(tt)) {
                            treeval::voljac_matrix(w.ctx, w.M, tt);
                            s += I.time_weight * I.time_weight * sum_squares(w.M);
                        }
                    }
                    st->error_factors.at(c, fb.at(j, k), 1) = std::sqrt(s);
                }
            }
        }
        if (I.hooks.progress_step) I.hooks.progress_step(int(std::uint32_t(hi - lo + 1) & mask));
    }
};

// ---- the one-dimensional residual ----

// The strong residual of each equation per region (spatial part less the
// source), built from the analysed parts when the caller gives none; owned.
struct residual_trees {
    std::vector<std::vector<tree*>> by_variable;  // [variable][region - 1]
    ~residual_trees() {
        for (auto& row : by_variable)
            for (tree*& t : row) trees::destruct_tree(&t);
    }
    void build(const measure_input& in) {
        formulas& F = *in.problem;
        stage_modifier stage(F);
        modifier& m = stage.get();
        by_variable.assign(std::size_t(in.nvars) + 1, {});
        for (int j = 1; j <= in.nvars && j <= F.equations.count; ++j) {
            const eqn& e = F.equations[j];
            for (int g = 1; g <= e.spatial.count; ++g) {
                tree* spatial = e.spatial[g];
                tree* source = tree_at(e.source, g);
                if (source && source->op == ops::integral) source = source->operand(1);
                tree* r = nullptr;
                if (!is_zero(spatial) || !is_zero(source)) {
                    m.compartment = g;
                    r = treenode::bin(ops::subop, trees::copy_tree(spatial ? spatial : source),
                                      source && spatial ? trees::copy_tree(source) : trees::make_constant(0.0));
                    treeclas::classify_value(m, r, 0);
                    treeclas::classify_rhs(m, r);
                    r = treesimp::simplify(m, treedif::differ_tree(m, r));
                    treeclas::classify_value(m, r, 0);
                }
                by_variable[std::size_t(j)].push_back(r);
            }
        }
    }
    const tree* at(int j, int g) const {
        if (j < 1 || std::size_t(j) >= by_variable.size()) return nullptr;
        const auto& row = by_variable[std::size_t(j)];
        return g >= 1 && std::size_t(g) <= row.size() ? row[std::size_t(g - 1)] : nullptr;
    }
};

// ---- spatial estimate ----

// The cell's error bubbles followed by its side bubbles, as one test basis:
// each integrand is evaluated once per point for both residuals.
class joined_bubbles : public cellbasis {
public:
    joined_bubbles(const cellbasis& cell, const cellbasis& sides) : cell_(cell), sides_(sides) {}
    int node_count() const override { return cell_.node_count() + sides_.node_count(); }
    int dimension() const override { return cell_.dimension(); }
    void map(::element& e, ::localize& p) const override { cell_.map(e, p); }
    void values(const ::localize& p, double* N) const override {
        cell_.values(p, N);
        sides_.values(p, N + cell_.node_count());
    }
    void gradients(const ::localize& p, double* dx, double* dy, double* dz) const override {
        const int n = cell_.node_count();
        cell_.gradients(p, dx, dy, dz);
        sides_.gradients(p, dx ? dx + n : nullptr, dy ? dy + n : nullptr, dz ? dz + n : nullptr);
    }
    void second_derivatives(const ::localize&, double*, int, int) const override { fem::basis::illegal_basis(0); }

private:
    const cellbasis& cell_;
    const cellbasis& sides_;
};

// The scaled squared cell errors of a range of cells (pool job "zgalerkinthread").
struct zgalerkin_job {
    const measure_input* in;
    measure_state* st;
    std::vector<std::unique_ptr<cell_space>>* spaces;
    fem::basis_selector eb;
    double t;
    const residual_trees* strong_trees;  // one dimension without GALERKIN1 (null: the bubble residual)
    bool side_terms;                     // linear triangles and tetrahedra: the side-bubble residuals too
    const cellbasis* joined;             // with side_terms: the error and side bubbles as one basis

    static void run(void* arg, int lo, int hi, int worker) {
        auto& j = *static_cast<zgalerkin_job*>(arg);
        j.partial_zgalerkin(lo, hi, *(*j.spaces)[std::size_t(worker)]);
    }

    void partial_zgalerkin(int lo, int hi, cell_space& w) {
        const measure_input& I = *in;
        compmesh& m = *I.mesh;
        const int nv = I.nvars;
        const std::uint32_t mask = I.progress_mask;
        const bool strong = m.cell_dim == 1 && !I.galerkin1;
        if (w.r.count() != nv) w.r.create(nv);
        for (int c = lo; c <= hi; ++c) {
            const std::uint32_t q = std::uint32_t(c - lo + 1);
            if ((c & 4095) == 0 && I.hooks.poll) I.hooks.poll();
            if (!m.cell_live(c)) continue;
            if ((q & mask) == 0 && I.hooks.progress_step) I.hooks.progress_step(int(mask) + 1);
            const bool boundary = boundary_cell(m, c);
            load_error_cell(I, w, c, eb, boundary);
            st->work_signed[c] = w.e.volume;
            const int g = m.CELLREG[c];
            const int n = w.ctx.basis_count;  // the cell's error bubbles
            // With the side terms, the volume points test with the error bubbles
            // and then the side bubbles (nb in all), the side points of a boundary
            // cell with the side bubbles alone.
            const int ns = m.cell_dim + 1;
            double* S = side_terms ? st->work_sides.elements() + std::size_t(c - 1) * std::size_t(nv * ns) : nullptr;
            if (side_terms) {
                fem::bind_side_bubbles(w.ctx, m.cell_dim, boundary);
                for (int vp = 0; vp < w.ctx.volume_count; ++vp)
                    w.ctx.volume_points[std::size_t(vp)].eval_alt_basis(joined);
                w.ctx.basis_count = std::uint8_t(joined->node_count());
                for (int k = 0; k < nv * ns; ++k) S[k] = 0.0;
            }
            const int nb = w.ctx.basis_count;
            w.r.fill(0.0);
            for (int j = 1; j <= nv; ++j) {
                if ((I.final_set && in_set(I.final_set, j)) || !I.run->is_active(j, g) || moves_mesh(I, j)) continue;
                const eqn& e = I.problem->equations[j];
                const tree* strong_tree = !strong ? nullptr
                                          : std::size_t(j) < I.residuals.size() ? I.residuals[std::size_t(j)]
                                          : strong_trees ? strong_trees->at(j, g) : nullptr;
                if (strong_tree) {
                    double f = 0, f2 = 0;
                    treeval::cell_integral2(w.ctx, f, f2, const_cast<tree*>(strong_tree));
                    w.r[j] = f * f + I.err2 * f2;
                    continue;
                }
                tree* src = tree_at(e.source, g);
                tree* op = tree_at(e.galerkin, g);
                if (is_zero(src)) w.g1.create(0);
                else treeval::cell_galerkin(w.ctx, w.g1, src);
                if (is_zero(op)) w.g2.create(0);
                else treeval::cell_galerkin(w.ctx, w.g2, op);
                double s = 0;
                const bool dt = has_dt(I, j);
                if (dt) {
                    tree* tt = tree_at(e.time, g);
                    if (is_zero(tt)) w.g3.create(0);
                    else treeval::cell_galerkin(w.ctx, w.g3, tt);
                    for (int i = 1; i <= n; ++i) {
                        double d = entry(w.g2, i, nb) + entry(w.g3, i, nb) - entry(w.g1, i, nb);
                        s += d * d;
                    }
                } else {
                    for (int i = 1; i <= n; ++i) {
                        double d = entry(w.g2, i, nb) - t * entry(w.g1, i, nb);
                        s += d * d;
                    }
                }
                w.r[j] = n > 0 ? std::sqrt(s / n) : 0.0;
                if (side_terms) {
                    // The discrete equation tested with the bubble of each side.
                    double* Sj = S + std::size_t((j - 1) * ns);
                    for (int k = 1; k <= ns; ++k)
                        Sj[k - 1] = dt ? entry(w.g2, n + k, nb) + entry(w.g3, n + k, nb) - entry(w.g1, n + k, nb)
                                       : entry(w.g2, n + k, nb) - t * entry(w.g1, n + k, nb);
                }
            }
            double* R = st->work_residuals.elements() + std::size_t(c - 1) * std::size_t(nv);
            for (int j = 1; j <= nv; ++j) R[j - 1] = w.r[j];
            if (I.curved_boundary && I.boundary_bc && boundary_cell(m, c)) boundary_gaps(w, c);
            if (side_terms && boundary) side_conditions(w, c, g);
        }
        if (I.hooks.progress_step) I.hooks.progress_step(int(std::uint32_t(hi - lo + 1) & mask));
    }

    // The value errors of the cell's sides that carry a value condition on a
    // curved boundary: at each side point the gap to the boundary times the
    // solution's gradient, root mean square over the side's points, the
    // largest side per variable.
    void boundary_gaps(cell_space& w, int c) {
        const measure_input& I = *in;
        compmesh& m = *I.mesh;
        const int nv = I.nvars, ns = m.cell_dim + 1;
        double* B = st->work_bounds.elements() + std::size_t(c - 1) * std::size_t(nv);
        for (int k = 1; k <= ns; ++k) {
            const int id = m.BDID(c, k);
            if (id <= 0) continue;
            for (int j = 1; j <= nv; ++j) {
                const int b = I.boundary_bc(id, j);
                if (b <= 0 || !bc_is_value(I.problem->bcs[b].kind)) continue;
                const dvector& u = (*I.values)[j];
                double sum = 0, weight = 0;
                bool curved = true;
                for (int q = 0; q < w.ctx.side_count && curved; ++q) {
                    localize& p = w.ctx.side_points[k][std::size_t(q)];
                    double on[2];
                    if (!(curved = I.curved_boundary(id, p.x, p.y, on))) break;
                    if (!p.gradients_valid) p.eval_gradients();
                    double gx = 0, gy = 0;
                    for (int a = 1; a <= w.e.nodes; ++a) {
                        const double v = u[m.NODIX(c, a)];
                        gx += p.grad[0][a] * v, gy += p.grad[1][a] * v;
                    }
                    const double e = gx * (on[0] - p.x) + gy * (on[1] - p.y);
                    sum += p.side_measure * e * e;
                    weight += p.side_measure;
                }
                if (curved && weight > 0) B[j - 1] = std::max(B[j - 1], std::sqrt(sum / weight));
            }
        }
    }

    // The natural conditions' share of the side-bubble residuals of a boundary
    // cell (the discrete equations tested with the bubble of each side, their
    // volume part already in work_sides); a side where the variable has a value
    // condition tests nothing and is marked NaN.
    void side_conditions(cell_space& w, int c, int g) {
        const measure_input& I = *in;
        compmesh& m = *I.mesh;
        const int nv = I.nvars, ns = m.cell_dim + 1;
        if (!I.boundary_bc) return;
        double* S = st->work_sides.elements() + std::size_t(c - 1) * std::size_t(nv * ns);
        for (int j = 1; j <= nv; ++j) {
            double* Sj = S + std::size_t((j - 1) * ns);
            if ((I.final_set && in_set(I.final_set, j)) || !I.run->is_active(j, g) || moves_mesh(I, j)) continue;
            for (int k = 1; k <= ns; ++k) {
                const int id = m.BDID(c, k);
                if (id <= 0) continue;
                const int b = I.boundary_bc(id, j);
                if (b <= 0) continue;
                bcrec& rec = I.problem->bcs[b];
                if (rec.kind != bc_natural) {
                    Sj[k - 1] = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                const int pos = I.problem->bcs.lookup_region_bc(b, g);
                tree* bt = pos >= 1 && pos <= rec.regterms.count ? rec.regterms[pos] : nullptr;
                if (is_zero(bt)) continue;
                // An inner boundary between two cells where the variable lives gives each half.
                const int nb = m.NABOR(c, k);
                const double half = nb > 0 && I.run->is_active(j, m.CELLREG[nb]) ? 0.5 : 1.0;
                treeval::side_galerkin(w.ctx, w.gs, bt, k);
                Sj[k - 1] += half * entry(w.gs, k, ns);
            }
        }
    }
};

}  // namespace

// ---- variable ranges ----

void get_range(const measure_input& in, measure_state& st) {
    QV_TRACE("measures::get_range");
    const int ns = slot_count(in);
    if (int(st.ranges.size()) < ns + 1) st.ranges.resize(std::size_t(ns + 1));
    for (int i = 1; i <= ns; ++i) {
        variable_range& r = st.ranges[std::size_t(i)];
        const variable* var = variable_record(in, i);
        const double threshold = var ? var->threshold : 0.0;
        if (i <= in.nvars) {
            // The values of the mesh's nodes: a node merged away keeps its
            // last value until the mesh is compacted, and takes no part.
            const dvector& v = (*in.values)[i];
            const compmesh* m = in.mesh;
            int n = 0;
            double sum = 0, lo = 0, hi = 0;
            for (int k = 1; k <= v.count(); ++k) {
                if (m && k <= m->NODES && !m->node_live(k)) continue;
                sum += std::fabs(v[k]);
                lo = n > 0 ? std::min(lo, v[k]) : v[k];
                hi = n > 0 ? std::max(hi, v[k]) : v[k];
                ++n;
            }
            r.mean_abs = n > 0 ? sum / n : 0.0;
            r.min_value = lo;
            r.max_value = hi;
        } else {
            const int s = i - in.nvars;
            const double u = in.scalars && s <= in.scalars->count() ? (*in.scalars)[s] : 0.0;
            r.mean_abs = std::fabs(u);
            r.min_value = 0;
            r.max_value = threshold > 0 ? std::fabs(threshold) : std::fabs(u);
        }
        r.range = r.max_value - r.min_value;
        if (threshold > r.range) r.range = threshold;
        if (r.range == 0) {
            if (r.mean_abs > 0) r.range = 0.1 * r.mean_abs;
            else if (i <= in.nvars && has_dt(in, i)) {
                // Show the clause on the variable itself, as it is written in VARIABLES.
                const std::string name = var && var->name.length > 0 ? std::string(var->name.c_str()) : "u";
                const std::string msg = "Variable has unknown range\nProvide a Threshold clause ()\nto quantify error estimates.\n"
                                        "Give the smallest meaningful change of " + name +
                                        " after its name in VARIABLES, as in\n    " + name +
                                        " (THRESHOLD = 0.01)\n(see docs/language.md).";
                Thrower::parse_error(var ? var->position : textloc{}, msg.c_str());
            }
        }
        if (in.xerrlim * r.mean_abs > r.range) r.range = in.xerrlim * r.mean_abs;
        if (r.range == 0) r.range = 1.0;
    }
}

// ---- error factors ----

void factor_blocks::dense(int n) {
    std::vector<std::vector<int>> g(1);
    for (int j = 1; j <= n; ++j) g[0].push_back(j);
    assign(n > 0 ? std::move(g) : std::vector<std::vector<int>>{}, n);
}

void factor_blocks::assign(std::vector<std::vector<int>> g, int n) {
    nvars = n;
    groups = std::move(g);
    group_of.assign(std::size_t(n + 1), 0);
    rank_of.assign(std::size_t(n + 1), 0);
    start.assign(groups.size(), 0);
    slice = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        start[k] = slice + 1;
        const std::vector<int>& members = groups[k];
        for (std::size_t r = 0; r < members.size(); ++r) {
            group_of[std::size_t(members[r])] = int(k);
            rank_of[std::size_t(members[r])] = int(r);
        }
        slice += int(members.size() * members.size());
    }
}

namespace {

// The blocks of the run's equations (one dense block without an analysed
// problem); factors laid out for other blocks, or another variable count,
// are dropped (a slice of the same length would be read wrongly).
void set_blocks(const measure_input& in, measure_state& st) {
    factor_blocks& b = st.blocks;
    if (!in.problem) {
        if (b.nvars != in.nvars) {
            if (b.nvars > 0) st.error_factors = dtensor();
            b.dense(in.nvars);
        }
        return;
    }
    std::vector<std::vector<int>> groups = fem::coupling_groups(*in.problem, in.nvars, false);
    if (b.nvars == in.nvars && b.groups == groups) return;
    if (b.nvars > 0) st.error_factors = dtensor();
    b.assign(std::move(groups), in.nvars);
}

// Slice c as the identity.
void identity_slice(measure_state& st, int c) {
    const factor_blocks& b = st.blocks;
    for (int r = 1; r <= b.slice; ++r) st.error_factors.at(c, r, 1) = 0.0;
    for (int j = 1; j <= b.nvars; ++j) st.error_factors.at(c, b.at(j, j), 1) = 1.0;
}

// The factors grow with the mesh (new cells start with the identity) and never shrink.
void fit_factors(measure_state& st, int cells) {
    const int sl = st.blocks.slice;
    dtensor& F = st.error_factors;
    if (F.s >= cells && F.r == sl && F.cols() == 1) return;
    const int old = F.r == sl && F.cols() == 1 ? F.s : 0;
    F.resize(cells, sl, 1, cells);
    for (int c = old + 1; c <= cells; ++c) identity_slice(st, c);
}

}  // namespace

double error_factor(const measure_state& st, int c, int j, int k) {
    const factor_blocks& b = st.blocks;
    if (c < 1 || c > st.error_factors.s || j < 1 || k < 1 || j > b.nvars || k > b.nvars) return 0.0;
    if (b.group_of[std::size_t(j)] != b.group_of[std::size_t(k)]) return 0.0;
    return st.error_factors.at(c, b.at(j, k), 1);
}

void reset_factors(measure_state& st, int cells, int nvars) {
    if (st.blocks.nvars != nvars) st.blocks.dense(nvars);
    st.error_factors.create(cells, st.blocks.slice, 1, cells);
    for (int c = 1; c <= cells; ++c) identity_slice(st, c);
}

void build_measure(const measure_input& in, measure_state& st, double time) {
    QV_TRACE("measures::build_measure");
    const std::uint32_t start = cpu_msec(0);
    if (in.hooks.tick) in.hooks.tick();
    compmesh& m = *in.mesh;
    const int nc = m.NCELLS;
    if (in.hooks.progress_start) in.hooks.progress_start("Error Factors", nc);
    set_blocks(in, st);
    fit_factors(st, nc);
    // The blocks of the mesh basis take the assembly's rules.
    auto spaces = make_spaces(in, time, std::max(1, int(fem::basis_order[m.basis])));
    measure_job job{&in, &st, &spaces};
    run_cells(in, measure_job::run, &job, nc, "measurethread");
    if (in.debug && in.log) {
        std::fprintf(in.log, "BUILD_MEASURE TIME=%d MS\n", int(cpu_msec(start)));
        std::fflush(in.log);
    }
    if (in.hooks.tick) in.hooks.tick();
}

// ---- residual norm ----

// The norms of the node-local solutions w, per variable into var_resnorms and over all.
double res_norm_sum(const measure_input& in, measure_state& st, const dvector& w, int ns);

void node_factors(const measure_input& in, const measure_state& st, dmatrix& out, int node) {
    const int nv = in.nvars;
    if (out.rows() != nv || out.cols() != nv) out.Create(nv, nv);
    out.fill(0.0);
    const lvector& cells = in.mesh->NODECELLS[node];
    for (int k = 1; k <= cells.count(); ++k) {
        const int c = cells[k];
        if (c < 1 || c > st.error_factors.s) continue;
        for (const std::vector<int>& g : st.blocks.groups)
            for (int i : g)
                for (int j : g) out(i, j) += st.error_factors.at(c, st.blocks.at(i, j), 1);
    }
}

namespace {

// The work of one factor block's local solves, sized to its group.
struct block_work {
    dmatrix M;
    dvector b, x;
    lvector pivots;
};

std::vector<block_work> block_works(const factor_blocks& fb) {
    std::vector<block_work> works(fb.groups.size());
    for (std::size_t g = 0; g < fb.groups.size(); ++g) {
        const int n = int(fb.groups[g].size());
        works[g].M.Create(n, n);
        works[g].b.create(n);
        works[g].x.create(n);
    }
    return works;
}

// The node-local solves of the residual norm for a range of nodes (pool job
// "resnormthread"): each node writes only its own rows of w, so the rows have
// the same bits for any pool.  A raise stops the range and is kept with its
// node, so that the lowest failing node's raise is the one passed on, as in
// the serial order.
struct resnorm_job {
    const measure_input* in;
    const measure_state* st;
    const dvector* r;
    const dvector* rscale;
    dvector* w;
    std::vector<int>* failed_node;         // per worker: the lowest failing node, 0 none
    std::vector<rt_exception>* failure;    // per worker: its raise

    static void run(void* arg, int lo, int hi, int worker) {
        auto* j = static_cast<resnorm_job*>(arg);
        const measure_input& in = *j->in;
        const fem::equation_map& q = *in.map;
        std::vector<block_work> works = block_works(j->st->blocks);
        for (int i = lo; i <= hi; ++i) {
            try {
                node_solve(in, *j->st, *j->r, j->rscale, *j->w, q, works, i);
            } catch (rt_exception& e) {
                if (e.code == rt_interrupt || e.code == rt_halt) throw;
                int& f = (*j->failed_node)[std::size_t(worker)];
                if (!f || i < f) f = i, (*j->failure)[std::size_t(worker)] = e;
                return;
            }
        }
    }
    // Node i's rows of w: per coupling group, the sum of the factor blocks of
    // the node's cells solved for the group's residuals.  A group without
    // unknowns at the node (a dead node of a refined mesh has no cells either,
    // so its factors would be singular) adds nothing.
    static void node_solve(const measure_input& in, const measure_state& st, const dvector& r, const dvector* rscale,
                           dvector& w, const fem::equation_map& q, std::vector<block_work>& works, int i) {
        const factor_blocks& fb = st.blocks;
        const lvector& cells = in.mesh->NODECELLS[i];
        for (std::size_t g = 0; g < fb.groups.size(); ++g) {
            const std::vector<int>& members = fb.groups[g];
            block_work& bw = works[g];
            const int n = int(members.size());
            bw.b.fill(0.0);
            int present = 0;
            for (int a = 1; a <= n; ++a) {
                const int v = members[std::size_t(a - 1)];
                const int row = q.rows[v].count() >= i ? q.rows[v][i] : 0;
                if (!row) continue;
                ++present;
                bw.b[a] = rscale ? r[row] / (*rscale)[row] : r[row];
            }
            if (!present) continue;
            bw.M.fill(0.0);
            for (int k = 1; k <= cells.count(); ++k) {
                const int c = cells[k];
                if (c < 1 || c > st.error_factors.s) continue;
                for (int a = 1, at = fb.start[g]; a <= n; ++a)
                    for (int e = 1; e <= n; ++e, ++at) bw.M(a, e) += st.error_factors.at(c, at, 1);
            }
            dmatrix::lu_solve(bw.M, bw.x, bw.b, bw.pivots);
            for (int a = 1; a <= n; ++a) {
                const int v = members[std::size_t(a - 1)];
                const int row = q.rows[v].count() >= i ? q.rows[v][i] : 0;
                if (row) w[row] = bw.x[a];
            }
        }
    }
};

}  // namespace

double res_norm(const measure_input& in, measure_state& st, const dvector& r, const dvector* rscale) {
    QV_TRACE("measures::res_norm");
    const fem::equation_map& q = *in.map;
    const int ns = slot_count(in);
    dvector& w = st.work_rows;
    if (w.count() != r.count()) w.create(r.count());
    w.fill(0.0);
    if (st.var_resnorms.count() != ns) st.var_resnorms.create(ns);
    const compmesh& m = *in.mesh;
    set_blocks(in, st);
    fit_factors(st, m.NCELLS);
    // Large meshes solve their nodes on the pool.
    if (in.pool && in.pool->count() > 1 && m.NODES >= ServiceThreadVector::min_pass_size) {
        std::vector<int> failed_node(std::size_t(in.pool->count()) + 1, 0);
        std::vector<rt_exception> failure(std::size_t(in.pool->count()) + 1);
        resnorm_job job{&in, &st, &r, rscale, &w, &failed_node, &failure};
        in.pool->run(&resnorm_job::run, &job, m.NODES, "resnormthread");
        std::size_t first = 0;
        for (std::size_t k = 1; k < failed_node.size(); ++k)
            if (failed_node[k] && (!first || failed_node[k] < failed_node[first])) first = k;
        if (first) throw failure[first];
        return res_norm_sum(in, st, w, ns);
    }
    std::vector<block_work> works = block_works(st.blocks);
    for (int i = 1; i <= m.NODES; ++i) resnorm_job::node_solve(in, st, r, rscale, w, q, works, i);
    return res_norm_sum(in, st, w, ns);
}

double res_norm_sum(const measure_input& in, measure_state& st, const dvector& w, int ns) {
    const fem::equation_map& q = *in.map;
    const int p = 1 << std::max(0, in.enorm);
    vecnorm A(p), T(p);
    for (int j = 1; j <= ns; ++j) {
        if (!in_set(in.current_set, j)) continue;
        A.clear();
        if (j <= q.rows.count()) {
            const lvector& rows = q.rows[j];
            for (int k = 1; k <= rows.count(); ++k)
                if (rows[k]) A.add(w[rows[k]]);
        }
        T.merge(A);
        st.var_resnorms[j] = A.value();
    }
    return T.value();
}

// ---- spatial estimate ----

namespace {

// The scale each variable's errors are measured against in the spatial
// estimate: its range, but not below XERRLIM times the scale its coupled
// variables give it.  That scale is what the other variables' ranges make of
// the variable through its own equation (the factor of equation j in
// variable k times k's range, over that of j in j, summed over the cells): a
// variable the others drive but that stays at rounding level against them (the
// cross velocity of a straight channel flow) would otherwise measure its noise
// against its own noise and refine without end.  A variable with a THRESHOLD,
// or whose equation couples to no other, keeps its range.
std::vector<double> measured_ranges(const measure_input& in, const measure_state& st) {
    const int nv = in.nvars, nc = std::min(in.mesh->NCELLS, st.error_factors.s);
    std::vector<double> scale(std::size_t(nv + 1), 1.0);
    // (Factors of two groups are 0: only a group's own block is summed.)
    const factor_blocks& fb = st.blocks;
    std::vector<double> sums(std::size_t(fb.slice + 1), 0.0);
    if (st.error_factors.r == fb.slice && st.error_factors.cols() == 1)
        for (int c = 1; c <= nc; ++c) {
            if (!in.mesh->cell_live(c)) continue;
            for (int e = 1; e <= fb.slice; ++e) sums[std::size_t(e)] += st.error_factors.at(c, e, 1);
        }
    for (int j = 1; j <= nv; ++j) {
        double r = st.ranges[std::size_t(j)].range;
        const variable* var = variable_record(in, j);
        const double own = sums[std::size_t(fb.at(j, j))];
        if (!(var && var->threshold > 0) && own > 0) {
            double coupled = 0;
            for (int k : fb.groups[std::size_t(fb.group_of[std::size_t(j)])])
                if (k != j) coupled = std::max(coupled, sums[std::size_t(fb.at(j, k))] * st.ranges[std::size_t(k)].range / own);
            r = std::max(r, in.xerrlim * coupled);
        }
        scale[std::size_t(j)] = r;
    }
    return scale;
}

// The scaled squared errors of the live cells lo..hi from their residuals:
// with side terms, each side's residual is the sum of the shares of the two
// cells that meet there (a side on the boundary of the variable's cells has
// its cell's share alone, a side with a value condition none); the weighted
// mean square over the cell's sides joins its bubble residual in quadrature.
// The cells' error factors then turn the residuals into errors of the values.
// Each cell writes only its own errors, so the errors have the same bits for
// any pool; a raise stops the range at its cell, left in at.
void cell_errors_range(const measure_input& in, measure_state& st, bool side_terms, int lo, int hi, int& at) {
    compmesh& m = *in.mesh;
    const int nv = in.nvars, ns = m.cell_dim + 1;
    if (nv < 1) return;
    dvector r(nv);
    const factor_blocks& fb = st.blocks;
    std::vector<block_work> works = block_works(fb);
    // The weight of the squared side residuals against the bubble residual: the
    // side bubble is wider than the cell's bubbles and sees the jump of both
    // cells.  Chosen so that a source-free field and a sourced one on P1
    // cells keep the same ratio of estimate to true error (about 0.6, that of
    // the bubble residual alone on a sourced field).
    const double side_weight = m.cell_dim == 2 ? 0.025 : 0.08;
    for (int c = lo; c <= hi; ++c) {
        at = c;
        if (!m.cell_live(c)) continue;
        const double* R = st.work_residuals.elements() + std::size_t(c - 1) * std::size_t(nv);
        for (int j = 1; j <= nv; ++j) r[j] = R[j - 1];
        if (side_terms) {
            const double* S = st.work_sides.elements() + std::size_t(c - 1) * std::size_t(nv * ns);
            for (int j = 1; j <= nv; ++j) {
                const double* Sj = S + std::size_t((j - 1) * ns);
                double sum = 0;
                for (int k = 1; k <= ns; ++k) {
                    double v = Sj[k - 1];
                    if (std::isnan(v)) continue;
                    const int n = m.NABOR(c, k);
                    // Periodic and contact links test nothing across the link.
                    if (n < 0) continue;
                    if (n > 0 && m.cell_live(n) && in.run->is_active(j, m.CELLREG[n])) {
                        const int kn = m.nabor_index(n, c);
                        if (kn < 1) continue;
                        const double vn = st.work_sides.elements()[std::size_t(n - 1) * std::size_t(nv * ns) +
                                                                   std::size_t((j - 1) * ns + kn - 1)];
                        if (std::isnan(vn)) continue;
                        v += vn;
                    }
                    sum += v * v;
                }
                r[j] = std::sqrt(r[j] * r[j] + side_weight * sum / ns);
            }
        }
        // Each coupling group's block turns its residuals into errors of its
        // values; the cell's errors take the place of its residuals, read above.
        double* W = st.work_residuals.elements() + std::size_t(c - 1) * std::size_t(nv);
        for (std::size_t g = 0; g < fb.groups.size(); ++g) {
            const std::vector<int>& members = fb.groups[g];
            block_work& bw = works[g];
            const int n = int(members.size());
            for (int a = 1, e = fb.start[g]; a <= n; ++a) {
                bw.b[a] = r[members[std::size_t(a - 1)]];
                for (int k = 1; k <= n; ++k, ++e) bw.M(a, k) = st.error_factors.at(c, e, 1);
            }
            dmatrix::lu_solve(bw.M, bw.x, bw.b, bw.pivots);
            // The factors are the sizes of the blocks, not the blocks: their
            // solve can cancel a large error of one variable against those of
            // the others where the blocks themselves would not (a matrix of
            // sizes near singular, as a flow's pressure row beside its
            // velocities gets on cells of some size), so no variable's error
            // exceeds what its own equation's residual makes of it alone.
            for (int a = 1; a <= n; ++a) {
                const int j = members[std::size_t(a - 1)];
                const double own = st.error_factors.at(c, fb.start[g] + (a - 1) * (n + 1), 1);
                double x = std::fabs(bw.x[a]);
                if (own > 0) x = std::min(x, r[j] / own);
                const double v = x / st.measured[std::size_t(j)];
                W[j - 1] = v * v;
            }
        }
    }
}

// The cell errors of a range of cells (pool job "cellerrorthread"); the
// lowest failing cell's raise is kept per worker, so that the one passed on
// is that of the serial order.
struct cell_errors_job {
    const measure_input* in;
    measure_state* st;
    bool side_terms;
    std::vector<int>* failed_cell;       // per worker: the failing cell, 0 none
    std::vector<rt_exception>* failure;  // per worker: its raise

    static void run(void* arg, int lo, int hi, int worker) {
        auto* j = static_cast<cell_errors_job*>(arg);
        int at = lo;
        try {
            cell_errors_range(*j->in, *j->st, j->side_terms, lo, hi, at);
        } catch (rt_exception& e) {
            if (e.code == rt_interrupt || e.code == rt_halt) throw;
            (*j->failed_cell)[std::size_t(worker)] = at;
            (*j->failure)[std::size_t(worker)] = e;
        }
    }
};

// The cell errors of every live cell, on the pool for a large mesh.
void cell_errors(const measure_input& in, measure_state& st, bool side_terms) {
    const int nc = in.mesh->NCELLS;
    if (in.nvars < 1) return;
    if (!(in.pool && in.pool->count() > 1 && nc >= ServiceThreadVector::min_pass_size)) {
        int at = 1;
        cell_errors_range(in, st, side_terms, 1, nc, at);
        return;
    }
    std::vector<int> failed_cell(std::size_t(in.pool->count()) + 1, 0);
    std::vector<rt_exception> failure(std::size_t(in.pool->count()) + 1);
    cell_errors_job job{&in, &st, side_terms, &failed_cell, &failure};
    in.pool->run(&cell_errors_job::run, &job, nc, "cellerrorthread");
    std::size_t first = 0;
    for (std::size_t k = 1; k < failed_cell.size(); ++k)
        if (failed_cell[k] && (!first || failed_cell[k] < failed_cell[first])) first = k;
    if (first) throw failure[first];
}

}  // namespace

double measure_zgalerkin(const measure_input& in, measure_state& st, double t, bool combine) {
    QV_TRACE("measures::measure_zgalerkin");
    get_range(in, st);
    compmesh& m = *in.mesh;
    const int nc = m.NCELLS, nv = in.nvars;
    if (st.work_signed.count() < nc) st.work_signed.resize(nc);
    st.work_signed.fill(0.0);
    const std::int64_t need = std::int64_t(nc) * std::max(nv, 1);
    // Cells without error factors yet (the mesh grew since the last assembly) take the identity.
    set_blocks(in, st);
    fit_factors(st, nc);
    if (in.hooks.validate_fits) in.hooks.validate_fits(in.run ? in.run->time : 0.0);
    if (in.hooks.progress_start) in.hooks.progress_start("Measure Error", nc);
    // The gradients of the bubbles (degree 3 on triangles, 4 on tetrahedra)
    // times those of the mesh basis (degree ORDER - 1): the rules of order 2
    // (exact to degree 5) integrate them exactly but on cubic tetrahedra,
    // which take the rules of integrals (exact to degree 6 at order 2), lest
    // an exact field leave a residual of the rule.
    const bool cubic_tets = m.cell_dim == 3 && fem::basis_order[m.basis] >= 3;
    auto spaces = make_spaces(in, in.run ? in.run->time : 0.0, 2, cubic_tets);
    residual_trees strong;
    if (m.cell_dim == 1 && !in.galerkin1 && in.residuals.empty()) strong.build(in);
    // Linear triangles and tetrahedra: the flux of a linear field is constant in
    // each cell, so its errors show only across the sides.
    const bool side_terms = m.cell_dim >= 2 && fem::basis_order[m.basis] <= 1;
    const int ns = m.cell_dim + 1;
    if (st.work_residuals.count() < need) st.work_residuals.resize(int(need));
    st.work_residuals.fill(0.0);
    if (side_terms && st.work_sides.count() < need * ns) st.work_sides.resize(int(need * ns));
    if (st.work_bounds.count() < need) st.work_bounds.resize(int(need));
    st.work_bounds.fill(0.0);
    const fem::basis_selector eb = error_selector(m);
    std::unique_ptr<joined_bubbles> joined;
    if (side_terms) joined = std::make_unique<joined_bubbles>(fem::error_shape(eb), *fem::side_shape(m.cell_dim));
    zgalerkin_job job{&in, &st, &spaces, eb, t, in.residuals.empty() ? &strong : nullptr, side_terms, joined.get()};
    run_cells(in, zgalerkin_job::run, &job, nc, "zgalerkinthread");
    st.measured = measured_ranges(in, st);
    cell_errors(in, st, side_terms);

    // The mean cell size, summed in cell order whatever the worker count.
    double total = 0;
    int live = 0;
    for (int c = 1; c <= nc; ++c)
        if (m.cell_live(c)) total += st.work_signed[c], ++live;
    const double a = live > 0 ? total / live : 0.0;
    if (m.MEASURE.count() < nc) m.MEASURE.resize(nc);
    if (st.rms.count() != nv) st.rms.create(nv);
    st.rms.fill(0.0);
    vecnorm acc(1 << std::max(0, in.enorm));
    for (int c = 1; c <= nc; ++c) {
        if (!m.cell_live(c)) continue;
        const double volume = std::fabs(st.work_signed[c]);
        double f = a > volume ? volume / a : 1.0;
        double e2 = 0;
        if (nv > 0) {
            f *= 0.5;
            const double* W = st.work_residuals.elements() + std::size_t(c - 1) * std::size_t(nv);
            const double* B = st.work_bounds.elements() + std::size_t(c - 1) * std::size_t(nv);
            double s = 0;
            for (int j = 1; j <= nv; ++j) {
                const variable* var = variable_record(in, j);
                const double wt = var ? var->error_weight : 1.0;
                // A boundary gap is an error of the values along the side whatever
                // the cell's size: it takes no share of the mean cell size.
                const double g = B[j - 1] / st.measured[std::size_t(j)];
                const double e = wt * wt * (f * W[j - 1] + 0.5 * g * g);
                s += e;
                st.rms[j] += e;
            }
            e2 = s / nv;
        }
        if (combine) e2 += m.MEASURE[c] * m.MEASURE[c];
        m.MEASURE[c] = std::sqrt(e2);
        acc.add(m.MEASURE[c]);
    }
    if (in.log) st.rms.print_list(in.log, "RMS Spatial Errors ", 12, 8);
    release_work(st);
    return acc.value();
}

void release_work(measure_state& st) {
    st.work_signed.release();
    st.work_residuals.release();
    st.work_sides.release();
    st.work_bounds.release();
}

double measure_ss(const measure_input& in, measure_state& st, double t, bool combine) {
    return measure_zgalerkin(in, st, t, combine);
}

double measure_modes(measure_input in, measure_state& st, const std::vector<const dvector2*>& modes,
                     const dvector& eigenvalues) {
    QV_TRACE("measures::measure_modes");
    const int n = int(modes.size());
    if (n == 0) return 0;
    double norm = 0;
    for (int k = 1; k <= n; ++k) {
        in.values = modes[std::size_t(k - 1)];
        norm = measure_ss(in, st, k <= eigenvalues.count() ? eigenvalues[k] : 1.0, k > 1);
    }
    const double f = 1 / std::sqrt(double(n));
    compmesh& m = *in.mesh;
    for (int c = 1; c <= m.NCELLS && c <= m.MEASURE.count(); ++c)
        if (m.cell_live(c)) m.MEASURE[c] *= f;
    return norm * f;
}

double max_measure(const compmesh& mesh) {
    double m = 0;
    for (int c = 1; c <= mesh.NCELLS && c <= mesh.MEASURE.count(); ++c)
        if (mesh.cell_live(c) && mesh.MEASURE[c] > m) m = mesh.MEASURE[c];
    return m;
}

}  // namespace measures
