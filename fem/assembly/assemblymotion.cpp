// The mesh-motion columns of assembly: the derivatives of a cell's Galerkin
// vectors in the positions of its nodes, at the movers' columns, by central
// differences of the whole cell's geometry or, for pointwise integrands, of
// its translations and shears point by point.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

bool assembly::motion_terms() const {
    if (!in_.moving || !in_.movejac) return false;
    for (int k = 1; k <= 3; ++k)
        if (in_.movers[k] >= 1 && in_.movers[k] <= in_.nvars) return true;
    return false;
}

// The derivatives of the cell's Galerkin vectors in the positions of its
// nodes: with the positions following the movers, d G_i(a) / d x_k(node b) is
// the column of mover k at node b in row a of variable i.  The derivative is
// that of the whole integrand (the measure, the gradients and everything the
// geometry changes), taken by central differences of the cell's geometry; the
// movers' values that the terms read as variables are the ordinary columns.
// The space terms include the cell's natural sides (a side facing a contact
// partner, whose far cell moves too, is left out).  A straightened cell takes
// its full geometry basis for the steps (the same map while its edge nodes
// stay at their midpoints).
void assembly::motion_columns(int kind, int c, workspace& w, SparseMx* J) {
    const equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int k = nodes_per_cell_, g = m.CELLREG[c];
    const int* nodix = &m.NODIX(c, 1);
    const int* sc = q.scatter.data() + q.scatter_start[std::size_t(c)];
    element& e = w.e;
    const basis_selector straight = e.xbasis, geometry = w.rec.basis;
    const int gn = std::min(std::min(int(basis_nodes[geometry]), e.coords.count()), k);
    if (w.motion_saved.count() < gn) w.motion_saved.resize(gn);
    double size = 0, far = 0;
    for (int b = 1; b <= gn; ++b) {
        w.motion_saved[b] = e.coords[b];
        const dpoint3 d = e.coords[b] - e.coords[1], &p = e.coords[b];
        size = std::max(size, std::max(std::fabs(d.x), std::max(std::fabs(d.y), std::fabs(d.z))));
        far = std::max(far, std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z))));
    }
    if (!(size > 0)) return;
    // The step balances the differences' truncation (h^2) against the rounding
    // of coordinates as far from the origin as the cell's (eps |x| / h).
    const double h = size * std::cbrt(std::numeric_limits<double>::epsilon() * std::max(1.0, far / size));
    const bool space = kind != pass_time_jacobian;
    const std::uint8_t sides = space ? q.natural_sides[std::size_t(c)] : 0;
    // The cell's contribution to the rows of variable i on the loaded geometry.
    auto contribution = [&](int i, dvector& out) {
        tree* t = space ? equation_term(pass_residual, i, g, 0) : equation_term(pass_time, i, g, 0);
        // The test functions of the residual pass (a reloaded cell starts without upwinding).
        if (q.upwind_vars[std::size_t(i)] || w.ctx.upwinding) set_upwinding(w, i, g);
        if (!is_zero(t)) {
            treeval::cell_galerkin(w.ctx, out, t);
        } else {
            if (out.count() != k) out.create(k);
            out.fill(0);
        }
        if (!sides || out.count() != k) return;
        for (int s = 1; s <= dim_ + 1; ++s) {
            if (!(sides & (1u << s))) continue;
            const int nb = m.NABOR(c, s);
            int b = in_.boundary_bc(m.BDID(c, s), i);
            if (nb < 0 || b <= 0 || in_.problem->bcs[b].kind != bc_natural) continue;
            bcrec& rec = in_.problem->bcs[b];
            int pos = in_.problem->bcs.lookup_region_bc(b, g);
            tree* bt = pos <= rec.regterms.count ? rec.regterms[pos] : nullptr;
            if (is_zero(bt)) continue;
            const double half = nb > 0 && in_.run->is_active(i, m.CELLREG[nb]) ? 0.5 : 1.0;
            treeval::side_galerkin(w.ctx, w.v, bt, s);
            if (w.v.count() == k)
                for (int a = 1; a <= k; ++a) out[a] += half * w.v[a];
        }
    };
    // A geometry of more nodes than a simplex's: from the cell's translations and shears point by point.
    if (!sides && gn == k && gn > dim_ + 1 && int(geometry) == int(e.basis) && int(basis_) == int(geometry) &&
        !w.ctx.upwinding) {
        bool by_points = true;
        for (int i : w.motion_vars) by_points = by_points && !q.upwind_vars[std::size_t(i)] && pointwise(kind, i, g);
        if (by_points) {
            motion_columns_by_points(kind, c, w, J, h, size);
            return;
        }
    }
    e.set_geometry(geometry);
    for (int kk = 1; kk <= dim_ && kk <= 3; ++kk) {
        const int mover = in_.movers[kk];
        if (mover < 1 || mover > in_.nvars || !in_.run->is_active(mover, g)) continue;
        const lvector& cols = q.rows[mover];
        for (int b = 1; b <= gn; ++b) {
            const int nb = nodix[b - 1];
            if (nb <= 0 || !cols[nb]) continue;
            const int off = cols[nb] - q.node_first[std::size_t(nb)];
            double& x = kk == 1 ? e.coords[b].x : kk == 2 ? e.coords[b].y : e.coords[b].z;
            const double x0 = x, span = (x0 + h) - (x0 - h);  // the steps as the coordinates hold them
            for (int step = 0; step < 2; ++step) {
                x = step == 0 ? x0 + h : x0 - h;
                treeval::load_cell(w.ctx, e, basis_);
                if (sides) treeval::load_cell_sides(w.ctx, e);
                for (int i : w.motion_vars) {
                    dvector& plus = w.motion_plus[std::size_t(i)];
                    if (step == 0) {
                        contribution(i, plus);
                        continue;
                    }
                    dvector& minus = w.motion_minus;
                    contribution(i, minus);
                    if (minus.count() != k || plus.count() != k) continue;
                    const lvector& rows = q.rows[i];
                    for (int a = 1; a <= k; ++a) {
                        const double d = (plus[a] - minus[a]) / span;
                        if (d != 0) J->row(rows[nodix[a - 1]]).values()[sc[(a - 1) * k + (b - 1)] + off] += d;
                    }
                }
            }
            x = x0;
        }
    }
    for (int b = 1; b <= gn; ++b) e.coords[b] = w.motion_saved[b];
    e.set_geometry(straight);
    treeval::load_cell(w.ctx, e, basis_);
    if (map_.natural_sides[std::size_t(c)]) treeval::load_cell_sides(w.ctx, e);
}

// The cell's contribution at a quadrature point depends on the geometry only
// through the point's position x and the map's derivatives there (the
// integrand is pointwise), so its first change under any motion dx of the
// nodes is R_k dx_k + S_km d(dx_k)/dx_m at the point.  R and S come from
// central differences of the whole cell translated along k and sheared
// (dx_k = x_m - x_m of node 1), point by point; node b's motion along k is
// dx = N_b e_k, whose derivatives are N_b's physical gradient.  That takes
// dim (1 + dim) directions in place of one per geometry node and coordinate.
// The caller saved the node positions in motion_saved.
void assembly::motion_columns_by_points(int kind, int c, workspace& w, SparseMx* J, double h, double size) {
    const equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int k = nodes_per_cell_, g = m.CELLREG[c], dim = dim_;
    const int* nodix = &m.NODIX(c, 1);
    const int* sc = q.scatter.data() + q.scatter_start[std::size_t(c)];
    element& e = w.e;
    const basis_selector straight = e.xbasis, geometry = w.rec.basis;
    const bool space = kind != pass_time_jacobian;
    const dpoint3 ref = w.motion_saved[1];
    auto component = [](const dpoint3& p, int axis) { return axis == 1 ? p.x : axis == 2 ? p.y : p.z; };
    // The unmoved cell on its full geometry: each point's basis values, physical gradients and position.
    e.set_geometry(geometry);
    treeval::load_cell(w.ctx, e, basis_);
    const int nq = w.ctx.volume_count;
    const std::size_t nk = std::size_t(nq) * std::size_t(k);
    if (w.motion_values.size() < nk) w.motion_values.resize(nk);
    if (w.motion_grads.size() < nk * std::size_t(dim)) w.motion_grads.resize(nk * std::size_t(dim));
    if (w.motion_where.size() < std::size_t(nq) * 3) w.motion_where.resize(std::size_t(nq) * 3);
    for (int pq = 0; pq < nq; ++pq) {
        ::localize& p = w.ctx.volume_points[std::size_t(pq)];
        if (!p.values_valid) p.eval_values();
        if (!p.gradients_valid) p.eval_gradients();
        for (int b = 1; b <= k; ++b) {
            const std::size_t at = std::size_t(pq) * std::size_t(k) + std::size_t(b - 1);
            w.motion_values[at] = p.values[b];
            for (int mm = 0; mm < dim; ++mm) w.motion_grads[at * std::size_t(dim) + std::size_t(mm)] = p.grad[mm][b];
        }
        w.motion_where[std::size_t(pq) * 3 + 0] = p.x - ref.x;
        w.motion_where[std::size_t(pq) * 3 + 1] = p.y - ref.y;
        w.motion_where[std::size_t(pq) * 3 + 2] = p.z - ref.z;
    }
    const std::size_t nvm = w.motion_vars.size(), ndir = std::size_t(1 + dim);
    const std::size_t need = nvm * std::size_t(dim) * ndir * nk;
    if (w.motion_response.size() < need) w.motion_response.resize(need);
    auto response = [&](std::size_t vi, int kk, int d) {
        return w.motion_response.data() + ((vi * std::size_t(dim) + std::size_t(kk - 1)) * ndir + std::size_t(d)) * nk;
    };
    auto term = [&](int i) { return space ? equation_term(pass_residual, i, g, 0) : equation_term(pass_time, i, g, 0); };
    auto moves = [&](int kk) {
        const int mover = in_.movers[kk];
        return mover >= 1 && mover <= in_.nvars && in_.run->is_active(mover, g);
    };
    for (int kk = 1; kk <= dim && kk <= 3; ++kk) {
        if (!moves(kk)) continue;
        for (int d = 0; d <= dim; ++d) {
            // d = 0: the translation along kk; d = m: the shear dx_kk = x_m - (node 1's x_m).
            const double eps = d == 0 ? h : h / size;
            for (int step = 0; step < 2; ++step) {
                const double sign = step == 0 ? 1.0 : -1.0;
                for (int b = 1; b <= k; ++b) {
                    e.coords[b] = w.motion_saved[b];
                    const double shift =
                        sign * eps * (d == 0 ? 1.0 : component(w.motion_saved[b], d) - component(ref, d));
                    (kk == 1 ? e.coords[b].x : kk == 2 ? e.coords[b].y : e.coords[b].z) += shift;
                }
                treeval::load_cell(w.ctx, e, basis_);
                for (std::size_t vi = 0; vi < nvm; ++vi) {
                    const int i = w.motion_vars[vi];
                    tree* t = term(i);
                    if (is_zero(t)) continue;
                    dmatrix& out = step == 0 ? w.motion_points_plus[std::size_t(i)] : w.motion_points;
                    treeval::cell_galerkin_points(w.ctx, out, t);
                    if (step == 0) continue;
                    const dmatrix& plus = w.motion_points_plus[std::size_t(i)];
                    double* r = response(vi, kk, d);
                    for (int pq = 0; pq < nq; ++pq)
                        for (int a = 1; a <= k; ++a)
                            r[std::size_t(pq) * std::size_t(k) + std::size_t(a - 1)] =
                                (plus(pq + 1, a) - out(pq + 1, a)) / (2 * eps);
                }
            }
        }
    }
    for (int b = 1; b <= k; ++b) e.coords[b] = w.motion_saved[b];
    // Node b's column along kk in row a: sum over the points of N_b R + dN_b/dx_m (A_m - x_m R).
    for (int kk = 1; kk <= dim && kk <= 3; ++kk) {
        if (!moves(kk)) continue;
        const lvector& cols = q.rows[in_.movers[kk]];
        for (std::size_t vi = 0; vi < nvm; ++vi) {
            const int i = w.motion_vars[vi];
            if (is_zero(term(i))) continue;
            const lvector& rows = q.rows[i];
            const double* R = response(vi, kk, 0);
            for (int b = 1; b <= k; ++b) {
                const int nb = nodix[b - 1];
                if (nb <= 0 || !cols[nb]) continue;
                const int off = cols[nb] - q.node_first[std::size_t(nb)];
                for (int a = 1; a <= k; ++a) {
                    double s = 0;
                    for (int pq = 0; pq < nq; ++pq) {
                        const std::size_t at = std::size_t(pq) * std::size_t(k);
                        const std::size_t nbq = at + std::size_t(b - 1);
                        const double rq = R[at + std::size_t(a - 1)];
                        s += w.motion_values[nbq] * rq;
                        for (int mm = 1; mm <= dim; ++mm) {
                            const double A = response(vi, kk, mm)[at + std::size_t(a - 1)];
                            const double x = w.motion_where[std::size_t(pq) * 3 + std::size_t(mm - 1)];
                            s += w.motion_grads[nbq * std::size_t(dim) + std::size_t(mm - 1)] * (A - x * rq);
                        }
                    }
                    if (s != 0) J->row(rows[nodix[a - 1]]).values()[sc[(a - 1) * k + (b - 1)] + off] += s;
                }
            }
        }
    }
    e.set_geometry(straight);
    treeval::load_cell(w.ctx, e, basis_);
    if (map_.natural_sides[std::size_t(c)]) treeval::load_cell_sides(w.ctx, e);
}

}  // namespace fem
