// The volume terms of assembly: one cell's Galerkin vectors and Jacobian
// blocks of every active variable, added through the scatter map, with the
// upwinding of the test functions and, on a two-pass moving mesh, the pass
// of the movers on the alternate positions.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

// A quadratic cell whose edge nodes lie at their edges' midpoints is straight:
// its geometry is the affine map of its vertices, whose Jacobian is computed
// once per cell instead of at every point.
void straighten(element& e) {
    const std::uint8_t(*rows)[5] = e.xbasis == tri6 ? edges_tri6 : e.xbasis == tet10 ? edges_tet10 : nullptr;
    if (!rows) return;
    int count = e.xbasis == tri6 ? 3 : 6;
    double size = 0;
    for (int e1 = 0; e1 < count; ++e1) {
        const dpoint3 &a = e.coords[rows[e1][0]], &b = e.coords[rows[e1][2]];
        size = std::max(size, std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z));
    }
    const double tol = 1e-13 * size;
    for (int e1 = 0; e1 < count; ++e1) {
        const dpoint3 &a = e.coords[rows[e1][0]], &m = e.coords[rows[e1][1]], &b = e.coords[rows[e1][2]];
        if (std::fabs(m.x - 0.5 * (a.x + b.x)) > tol || std::fabs(m.y - 0.5 * (a.y + b.y)) > tol ||
            std::fabs(m.z - 0.5 * (a.z + b.z)) > tol)
            return;
    }
    e.set_geometry(vertex_basis[e.xbasis]);
}

void assembly::load_for_pass(int c, int p, workspace& w, bool sides) {
    coremesh& m = *in_.mesh;
    m.load_cell(w.rec, c);
    // Pass 1 takes the cell's own geometry basis on the alternate positions.
    if (p == 1) m.load_element(w.rec, c, w.rec.basis, *alternate_);
    load_cell(w.e, w.rec);
    straighten(w.e);
    treeval::load_cell(w.ctx, w.e, basis_);
    if (sides) treeval::load_cell_sides(w.ctx, w.e);
}

void assembly::cell_terms(int kind, int c, workspace& w, dvector* F, SparseMx* J) {
    coremesh& m = *in_.mesh;
    const equation_map& q = map_;
    const int k = nodes_per_cell_, nv = in_.nvars;
    std::uint8_t sides = q.natural_sides[std::size_t(c)];
    const int g = m.CELLREG[c];
    const int* nodix = &m.NODIX(c, 1);
    const int* sc = q.scatter.data() + q.scatter_start[std::size_t(c)];
    // Mesh-motion columns: in the Jacobian (MOVEJAC), in the time Jacobian with TMOVEJ too.
    const bool motion = ((kind == pass_jacobian && in_.movejac) || (kind == pass_time_jacobian && in_.tmovej)) &&
                        in_.moving && motion_terms();
    // Pass 1 (the variables on the alternate positions) first, so that the cell
    // ends loaded on its own positions for the global terms.
    for (int p = two_pass_ ? 1 : 0; p >= 0; --p) {
        if (p == 1) {
            bool any = false;
            for (int i = 1; i <= nv && !any; ++i) any = pass_of_[std::size_t(i)] == 1 && in_.run->is_active(i, g);
            if (!any) continue;
        }
        load_for_pass(c, p, w, sides != 0);
        w.motion_vars.clear();
        for (int i = 1; i <= nv; ++i) {
            if (!in_.run->is_active(i, g) || q.point_vars[std::size_t(i)]) continue;
            if (pass_of_[std::size_t(i)] != p) continue;
            if (q.upwind_vars[std::size_t(i)] || w.ctx.upwinding) set_upwinding(w, i, g);
            // The equation of a variable that does not itself move the mesh, on the
            // positions the movers set, depends on the movers through its cells.
            if (motion && p == 0 && !mover_of_[std::size_t(i)]) w.motion_vars.push_back(i);
            const lvector& rows = q.rows[i];
            if (kind != pass_jacobian && kind != pass_time_jacobian) {
                tree* t = equation_term(kind, i, g, 0);
                if (!is_zero(t)) {
                    treeval::cell_galerkin(w.ctx, w.v, t);
                    if (w.v.count() == k)
                        for (int a = 1; a <= k; ++a) (*F)[rows[nodix[a - 1]]] += w.v[a];
                }
            } else {
                for (int j = 1; j <= nv; ++j) {
                    if (!in_.run->is_active(j, g)) continue;
                    tree* t = equation_term(kind, i, g, j);
                    if (is_zero(t)) continue;
                    treeval::voljac_matrix(w.ctx, w.M, t);
                    if (w.M.rows() != k || w.M.cols() != k) continue;
                    if (want_sums_ && i == j) {
                        const double lambda = dmatrix::power_eigen(w.M, 0, 1, 1e-3);
                        block_sums_[std::size_t(c - 1) * std::size_t(nv) + std::size_t(i - 1)] += lambda * lambda;
                    }
                    for (int a = 1; a <= k; ++a) {
                        int na = nodix[a - 1];
                        double* vals = J->row(rows[na]).values();
                        for (int b = 1; b <= k; ++b) {
                            int nb = nodix[b - 1];
                            vals[q.column_at(sc[(a - 1) * k + (b - 1)], i, j, nb)] += w.M(a, b);
                        }
                    }
                }
                if (kind == pass_jacobian && !val_terms_.empty()) val_columns(c, i, g, w, J);  // VAL couplings
            }
            if (sides && kind != pass_source && kind < pass_time) side_terms(kind, c, i, sides, w, F, J);
        }
        if (!w.motion_vars.empty()) motion_columns(kind, c, w, J);
    }
    if (w.ctx.upwinding) treeval::upwind_weights(w.ctx, nullptr, nullptr, 0);
    if (in_.nscalars + in_.nconstraints > 0) cell_globals(kind, c, w, F, J);
}

void assembly::set_upwinding(workspace& w, int i, int g) {
    tree* velocity = nullptr;
    tree* k = nullptr;
    if (map_.upwind_vars[std::size_t(i)]) {
        eqn& e = in_.problem->equations[i];
        velocity = g <= e.upwind_velocity.count ? e.upwind_velocity[g] : nullptr;
        k = g <= e.upwind_diffusion.count ? e.upwind_diffusion[g] : nullptr;
    }
    if (!velocity || !k) velocity = k = nullptr;
    // The velocity tree is the coefficient of the gradient in the equation as written;
    // minus the row sign turns it into the direction of the flow (checked by the
    // nodally exact convection-diffusion test for both ways of writing the equation).
    const double sign = map_.eqn_signs[std::size_t(i)] != 0 ? map_.eqn_signs[std::size_t(i)] : 1.0;
    treeval::upwind_weights(w.ctx, k, velocity, -sign);
}

}  // namespace fem
