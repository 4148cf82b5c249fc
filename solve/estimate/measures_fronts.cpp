// FRONT and RESOLVE: contributions to the cell errors that the script asks
// for.  A FRONT item's criterion changes sign across a front; every cell
// it crosses counts as unresolved in proportion to the criterion's change
// over the cell relative to the item's delta, so refinement follows the
// zero contour.  A RESOLVE item's expression is projected onto the mesh
// material by material; every cell where the projection misses the
// expression counts as unresolved in proportion to the misfit.  Both only
// raise MEASURE (fronts in quadrature, resolve by the maximum with the
// squared relative misfit) and run on the calling thread after the
// spatial estimate of the same solution.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/elements/element.h"
#include "fem/elements/evalshape.h"
#include "fem/elements/meshpoint.h"
#include "fem/elements/shapefun.h"
#include "mesh/model/cellrecord.h"
#include "mesh/model/compmesh.h"
#include "solve/estimate/measures.h"

namespace measures {

namespace {

// The solver thread's evaluation workspace of one pass.
struct point_space {
    evalcontext ctx;
    fem::element e;
    cell_record rec;
    localize point;

    // Only pointers are taken from the input, so the run, values and derivative must outlive the
    // workspace. The const_casts are there because the context's pointers are not const. The 3 is
    // the rule order, the highest that evalspace::set_rules passes on.
    point_space(const measure_input& in, double time) {
        treeval::bind_context(ctx, in.run, in.params);
        ctx.analysis = in.problem;
        ctx.solution = const_cast<dvector2*>(in.values);
        ctx.derivative = const_cast<dvector2*>(in.derivative);
        ctx.time = time;
        e.setup(in.mesh->basis);
        fem::eval_rules(ctx.volume_rule, ctx.side_rule, in.mesh->cell_dim, 3);
        point.set_element(&e);
    }
    // Loads cell c with the points of its own basis.
    void load(compmesh& m, int c) {
        m.load_cell(rec, c);
        fem::load_cell(e, rec);
        treeval::load_cell(ctx, e, e.basis);
    }
    // Places the free point at natural coordinates of the loaded cell and makes it current.
    void place(const double* natural) {
        // Leaves ctx.point on the free point. The integration loops below set ctx.point to the
        // rule's own points instead, so the two uses do not mix within one cell.
        point.set_element(&e);
        point.set_natural(natural);
        ctx.point = &point;
        ctx.cell = &e;
    }
    // The value of the tree at the current point.
    double value(tree* t) { return t ? treeval::eval_scalar(ctx, t) : 0.0; }
};

// Regions count from 1 and the vector from 0: with two trees, region 2 gives trees[1], while
// regions 0 and 3 give null. map_fronts skips a cell without a tree; the projection and its misfit
// take the expression as zero there.
tree* region_tree(const std::vector<tree*>& trees, int region) {
    return region >= 1 && std::size_t(region) <= trees.size() ? trees[std::size_t(region - 1)] : nullptr;
}

// Ticks when the low twelve bits of the count are zero, so at 4096, 8192 and so on; a shorter loop
// does not tick.
void poll_every(const measure_input& in, int c) {
    if ((c & 4095) == 0 && in.hooks.tick) in.hooks.tick();
}

}  // namespace

// ---- fronts ----

double map_fronts(const measure_input& in, const std::vector<front_item>& fronts) {
    // Samples each criterion at the nodes of each live cell and adds the crossed cells' terms to
    // MEASURE. The result is the root mean square of the added terms alone, without what MEASURE
    // held before.
    QV_TRACE("measures::map_fronts");
    if (fronts.empty()) return 0;
    compmesh& m = *in.mesh;
    point_space w(in, in.run ? in.run->time : 0.0);
    const fem::basis_selector b = m.basis;
    const int nodes = fem::basis_nodes[b], dim = m.cell_dim;
    if (m.MEASURE.count() < m.NCELLS) m.MEASURE.resize(m.NCELLS);
    double sum = 0;
    int count = 0;
    for (const front_item& f : fronts) {
        for (int c = 1; c <= m.NCELLS; ++c) {
            poll_every(in, c);
            if (!m.cell_live(c)) continue;
            // A criterion may exist in some regions only; cells elsewhere are left as they are and
            // do not enter the mean.
            tree* criterion = region_tree(f.criterion, m.CELLREG[c]);
            if (!criterion) continue;
            w.load(m, c);
            // The delta is read once per cell, at its centre.
            w.place(fem::reference_centroid[dim]);
            const double d = w.value(f.delta);
            // A missing delta also evaluates to 0, so the pointer is tested too: only a delta that
            // is present and zero is an error, and a missing one divides by 1 below.
            if (d == 0 && f.delta) Thrower::node_error(f.delta, "FRONT Resolution Must Not Be Zero");
            // Start values beyond the expected range, so the first node replaces both.
            double lo = 1e37, hi = -1e37;
            for (int a = 1; a <= nodes; ++a) {
                w.place(fem::basis_node_coords[b][a]);
                const double v = w.value(criterion);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // Both comparisons are strict: a criterion that merely touches zero at a node, such as
            // lo = 0 and hi = 2, is no crossing.
            if (hi > 0 && lo < 0) {
                // With lo = -0.5, hi = 1.5, xerrlim = 0.002 and delta = 0.1, r is 2 * 0.002 / 0.1
                // = 0.04 and x is 0.0016. A cell that held 0.03 then holds sqrt(0.0009 + 0.0016) =
                // 0.05. Squaring also removes the sign of a negative delta.
                const double r = (hi - lo) * in.xerrlim / (f.delta ? d : 1.0);
                const double x = r * r;
                m.MEASURE[c] = std::sqrt(m.MEASURE[c] * m.MEASURE[c] + x);
                sum += x;
                ++count;
            }
        }
    }
    // The count is of crossings, not cells: a cell crossed by two items enters twice.
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

// ---- resolve ----

void project_material(const measure_input& in, const std::vector<tree*>& expression, int material, double t,
                      dvector& nodal) {
    // Least-squares fit over one material: assembles the mass matrix and the expression's
    // integrals against the basis functions, then solves by conjugate gradients. Only nodes of the
    // material's live cells are written.
    QV_TRACE("measures::project_material");
    compmesh& m = *in.mesh;
    if (nodal.count() < m.NODES) nodal.resize(m.NODES);
    const int k = fem::basis_nodes[m.basis];
    // The nodes of the material's live cells, numbered locally in node order.
    std::vector<int> local(std::size_t(m.NODES) + 1, 0), cells;
    for (int c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c) || m.CELLMAT[c] != material) continue;
        cells.push_back(c);
        for (int a = 1; a <= k; ++a) local[std::size_t(m.NODIX(c, a))] = 1;
    }
    // A material without live cells leaves nodal unchanged.
    if (cells.empty()) return;
    std::vector<int> global;
    // Turns the marks into row numbers: marked nodes 3, 5 and 9 become 0, 1 and 2. The first row
    // shares its 0 with unmarked nodes, so from here on local may be read only for nodes of the
    // collected cells.
    for (int n = 1; n <= m.NODES; ++n)
        if (local[std::size_t(n)]) local[std::size_t(n)] = int(global.size()), global.push_back(n);
    const int n = int(global.size());
    const std::size_t N = global.size();
    // The pattern: each node's neighbours through the material's cells, ascending.
    std::vector<std::vector<int>> adj(global.size());
    for (int c : cells)
        for (int a = 1; a <= k; ++a)
            for (int b = 1; b <= k; ++b)
                adj[std::size_t(local[std::size_t(m.NODIX(c, a))])].push_back(local[std::size_t(m.NODIX(c, b))]);
    // Compressed rows: row i occupies column[start[i]] up to, but not including, column[start[i +
    // 1]]. Rows of 3 and 4 entries give start = {0, 3, 7}.
    std::vector<int> start(N + 1, 0), column;
    for (int i = 0; i < n; ++i) {
        auto& r = adj[std::size_t(i)];
        std::sort(r.begin(), r.end());
        // Cells sharing nodes enter the same pair repeatedly; unique drops only adjacent repeats,
        // hence the sort, which the binary search in at needs as well.
        r.erase(std::unique(r.begin(), r.end()), r.end());
        start[std::size_t(i) + 1] = start[std::size_t(i)] + int(r.size());
        column.insert(column.end(), r.begin(), r.end());
    }
    adj.clear();
    std::vector<double> M(column.size(), 0.0), rhs(N, 0.0);
    // The pair must be in the pattern: a missing j is not detected, and the search would land on
    // another entry.
    auto at = [&](int i, int j) -> double& {
        auto first = column.begin() + start[std::size_t(i)], last = column.begin() + start[std::size_t(i) + 1];
        return M[std::size_t(std::lower_bound(first, last, j) - column.begin())];
    };
    point_space w(in, t);
    int done = 0;
    for (int c : cells) {
        // Counts the material's cells rather than using c, whose values may skip the multiples of
        // 4096.
        poll_every(in, ++done);
        tree* T = region_tree(expression, m.CELLREG[c]);
        w.load(m, c);
        // Room for the row numbers of one cell, so a basis may have at most 64 nodes.
        int ix[64];
        for (int a = 1; a <= k; ++a) ix[a - 1] = local[std::size_t(m.NODIX(c, a))];
        for (int q = 0; q < w.ctx.volume_count; ++q) {
            localize& p = w.ctx.volume_points[std::size_t(q)];
            w.ctx.point = &p;
            w.ctx.point_number = std::uint8_t(q);
            if (!p.values_valid) p.eval_values();
            // A region without a tree still adds to the matrix, so its nodes are fitted towards
            // zero.
            const double f = T ? treeval::eval_scalar(w.ctx, T) : 0.0;
            for (int a = 1; a <= k; ++a) {
                rhs[std::size_t(ix[a - 1])] += p.volwt * f * p.values[a];
                for (int b = 1; b <= k; ++b) at(ix[a - 1], ix[b - 1]) += p.volwt * p.values[a] * p.values[b];
            }
        }
    }
    // Conjugate gradients with the diagonal, from the nodes' present values.
    std::vector<double> x(N), r(N), z(N), d(N), Ad(N),
        diag(N);
    // The diagonal is the preconditioner. A node shared with a material projected earlier starts
    // from that material's result.
    for (int i = 0; i < n; ++i) x[std::size_t(i)] = nodal[global[std::size_t(i)]], diag[std::size_t(i)] = at(i, i);
    auto apply = [&](const std::vector<double>& v, std::vector<double>& out) {
        for (int i = 0; i < n; ++i) {
            double s = 0;
            for (int p = start[std::size_t(i)]; p < start[std::size_t(i) + 1]; ++p) s += M[std::size_t(p)] * v[std::size_t(column[std::size_t(p)])];
            out[std::size_t(i)] = s;
        }
    };
    apply(x, Ad);
    double bnorm = 0;
    for (int i = 0; i < n; ++i) r[std::size_t(i)] = rhs[std::size_t(i)] - Ad[std::size_t(i)], bnorm += rhs[std::size_t(i)] * rhs[std::size_t(i)];
    bnorm = std::sqrt(bnorm);
    double rz = 0;
    for (int i = 0; i < n; ++i) z[std::size_t(i)] = r[std::size_t(i)] / diag[std::size_t(i)], d[std::size_t(i)] = z[std::size_t(i)], rz += r[std::size_t(i)] * z[std::size_t(i)];
    // Exact arithmetic would need at most n steps; the surplus allows for rounding, so 50 nodes
    // get up to 300. Reaching the limit raises no error, and the last x is used.
    for (int it = 0; it < 4 * n + 100; ++it) {
        double rr = 0;
        for (int i = 0; i < n; ++i) rr += r[std::size_t(i)] * r[std::size_t(i)];
        if (std::sqrt(rr) <= 1e-14 * bnorm || rr == 0) break;
        apply(d, Ad);
        double dAd = 0;
        for (int i = 0; i < n; ++i) dAd += d[std::size_t(i)] * Ad[std::size_t(i)];
        // Written as a negation so that a NaN also ends the iteration.
        if (!(dAd > 0)) break;
        const double alpha = rz / dAd;
        double rz2 = 0;
        for (int i = 0; i < n; ++i) {
            x[std::size_t(i)] += alpha * d[std::size_t(i)];
            r[std::size_t(i)] -= alpha * Ad[std::size_t(i)];
            z[std::size_t(i)] = r[std::size_t(i)] / diag[std::size_t(i)];
            rz2 += r[std::size_t(i)] * z[std::size_t(i)];
        }
        // Makes the next direction conjugate to the last one; rz must still hold the old product
        // here.
        const double beta = rz2 / rz;
        rz = rz2;
        for (int i = 0; i < n; ++i) d[std::size_t(i)] = z[std::size_t(i)] + beta * d[std::size_t(i)];
    }
    for (int i = 0; i < n; ++i) nodal[global[std::size_t(i)]] = x[std::size_t(i)];
}

double resolve(const measure_input& in, const std::vector<resolve_item>& items, int materials,
               const resolve_projection& project, double t, std::vector<dvector>& fitted, dvector& errors) {
    // For each item, projects one material at a time and integrates the squared misfit of each of
    // its cells, then scales by the integral of the squared expression over all materials.
    QV_TRACE("measures::resolve");
    compmesh& m = *in.mesh;
    const int nc = m.NCELLS;
    if (in.hooks.validate_fits) in.hooks.validate_fits(t);
    if (m.MEASURE.count() < nc) m.MEASURE.resize(nc);
    if (errors.count() != int(items.size())) errors.resize(int(items.size()));
    if (fitted.size() < items.size()) fitted.resize(items.size());
    std::vector<double> V(std::size_t(nc) + 1, 0.0);
    // From here to the closing loop MEASURE holds squares, so it can be compared directly with the
    // squared relative misfits.
    for (int c = 1; c <= nc; ++c)
        if (m.cell_live(c)) m.MEASURE[c] *= m.MEASURE[c];
    point_space w(in, t);
    const int k = fem::basis_nodes[m.basis];
    double worst = 0;
    for (std::size_t item = 0; item < items.size(); ++item) {
        const resolve_item& R = items[item];
        dvector& fit = fitted[item];
        if (fit.count() != m.NODES) fit.resize(m.NODES);
        std::fill(V.begin(), V.end(), 0.0);
        double total = 0, largest = 0;
        for (int g = 1; g <= materials; ++g) {
            // The misfit is taken before the next material is projected, because that projection
            // overwrites the nodes the two materials share.
            project(int(item) + 1, g, t, fit);
            for (int c = 1; c <= nc; ++c) {
                poll_every(in, c);
                if (!m.cell_live(c) || m.CELLMAT[c] != g) continue;
                tree* T = region_tree(R.expression, m.CELLREG[c]);
                w.load(m, c);
                double square = 0, misfit = 0;
                for (int q = 0; q < w.ctx.volume_count; ++q) {
                    localize& p = w.ctx.volume_points[std::size_t(q)];
                    w.ctx.point = &p;
                    w.ctx.point_number = std::uint8_t(q);
                    if (!p.values_valid) p.eval_values();
                    const double f = T ? treeval::eval_scalar(w.ctx, T) : 0.0;
                    double L = 0;
                    for (int a = 1; a <= k; ++a) L += p.values[a] * fit[m.NODIX(c, a)];
                    double D = (L - f) * (L - f);
                    // The weight scales the misfit only; the total it is divided by stays
                    // unweighted.
                    if (R.weight) D *= treeval::eval_scalar(w.ctx, R.weight);
                    square += p.volwt * f * f;
                    misfit += p.volwt * D;
                }
                total += square;
                V[std::size_t(c)] = misfit;
                largest = std::max(largest, misfit);
            }
        }
        // An expression that is zero at every point offers no scale, so the item raises nothing.
        // Otherwise, with total = 4, a misfit of 0.0004 gives 0.0001, and a cell whose measure was
        // 0.005 ends at 0.01.
        if (total > 0) {
            for (int c = 1; c <= nc; ++c)
                if (m.cell_live(c)) m.MEASURE[c] = std::max(m.MEASURE[c], V[std::size_t(c)] / total);
            errors[int(item) + 1] = std::sqrt(largest / total);
            worst = std::max(worst, largest / total);
        }
    }
    for (int c = 1; c <= nc; ++c)
        if (m.cell_live(c)) m.MEASURE[c] = std::sqrt(m.MEASURE[c]);
    return std::sqrt(worst);
}

}  // namespace measures
