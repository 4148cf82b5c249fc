// Point loads, point values and point equations.
//
// A point condition belongs to a node (a joint of the domain): a point load
// adds its value, a concentrated flux, to the node's row of its variable; a
// point value makes that row a value row u - g = 0 (the value-row code
// handles it with the node's cell).  A point equation is an equation without
// derivatives that the analysis marked to hold at the nodes themselves: the
// cell pass skips its rows, and each becomes the equation (and its source)
// evaluated at the node, with the derivatives at the node as its Jacobian
// row.  Every such evaluation takes place in the node's live cell of highest
// region number, at the node's reference position in that cell, so residual
// and Jacobian agree.
#include <algorithm>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/analysis.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "fem/elements/shapefun.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

namespace {

bool absent(const tree* t) { return !t || t->op == ops::realzero; }

}  // namespace

bool assembly::point_equation(int variable) const {
    const analysis_problem* P = in_.problem ? in_.problem->problem : nullptr;
    if (!P || variable < 1 || variable > P->variables.count) return false;
    return P->variables[variable].point_equation != 0;
}

void assembly::map_points() {
    equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int nv = in_.nvars, nn = m.NODES, k = nodes_per_cell_;
    q.point_vars.assign(std::size_t(nv + 1), 0);
    // Equations with upwind trees (the UPWIND switch and a convection term).
    q.upwind_vars.assign(std::size_t(nv + 1), 0);
    if (const analysis_problem* P = in_.problem->problem)
        for (int j = 1; j <= nv && j <= P->variables.count && j <= in_.problem->equations.count; ++j)
            q.upwind_vars[std::size_t(j)] = P->variables[j].upwinded && in_.problem->equations[j].upwind_velocity.count > 0;
    bool points = false;
    for (int j = 1; j <= nv; ++j) {
        q.point_vars[std::size_t(j)] = point_equation(j) ? 1 : 0;
        if (q.point_vars[std::size_t(j)]) points = true;
    }
    // The cell of each node in which point rows are evaluated: the live cell of highest region (the first such).
    q.node_cell.assign(std::size_t(nn + 1), 0);
    q.node_slot.assign(std::size_t(nn + 1), 0);
    if (points || in_.point_bc)
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int a = 1; a <= k; ++a) {
                const int n = m.NODIX(c, a);
                const int held = q.node_cell[std::size_t(n)];
                if (held && m.CELLREG[held] >= m.CELLREG[c]) continue;
                q.node_cell[std::size_t(n)] = c;
                q.node_slot[std::size_t(n)] = std::uint8_t(a);
            }
        }
    q.lbc_nodes.Create(nv, nv);
    q.lbc_bcs.Create(nv, nv);
    if (!in_.point_bc) return;
    for (int j = 1; j <= nv; ++j) {
        std::vector<int> nodes, bcs;
        for (int n = 1; n <= nn; ++n) {
            if (!q.rows[j][n] || !q.node_cell[std::size_t(n)]) continue;
            const int b = in_.point_bc(n, j);
            if (b <= 0 || b > in_.problem->bcs.count || in_.problem->bcs[b].kind != bc_lpoint) continue;
            nodes.push_back(n), bcs.push_back(b);
        }
        q.lbc_nodes[j].create(int(nodes.size()));
        q.lbc_bcs[j].create(int(nodes.size()));
        for (std::size_t t = 0; t < nodes.size(); ++t) q.lbc_nodes[j][int(t) + 1] = nodes[t], q.lbc_bcs[j][int(t) + 1] = bcs[t];
    }
}

void assembly::place_at_node(workspace& w, int n) {
    coremesh& m = *in_.mesh;
    const int c = map_.node_cell[std::size_t(n)];
    m.load_cell(w.rec, c);
    load_cell(w.e, w.rec);
    treeval::load_cell(w.ctx, w.e, basis_);
    w.point.set_element(&w.e);
    const double* nat = basis_node_coords[basis_][map_.node_slot[std::size_t(n)]];
    double b[4] = {nat[0], nat[1], nat[2], nat[3]};
    w.point.set_natural(b);
    w.point.x = m.POS[n].x, w.point.y = m.POS[n].y, w.point.z = m.POS[n].z;
    w.point.side = 0;
    w.point.boundary = 0;
    w.point.eval_values();
    w.ctx.point = &w.point;
}

void assembly::point_rows(int kind, dvector* F, SparseMx* J) {
    const equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int nv = in_.nvars, ns = in_.nscalars;
    bool points = false;
    for (int j = 1; j <= nv; ++j) points = points || q.point_vars[std::size_t(j)];
    bool loads = false;
    for (int j = 1; j <= nv && q.lbc_nodes.count() >= nv; ++j) loads = loads || q.lbc_nodes[j].count() > 0;
    if (!points && (!loads || kind == pass_source)) return;
    workspace& w = *spaces_[0];
    w.ctx.solution = &values_;
    w.ctx.derivative = dvalues_.count() ? &dvalues_ : nullptr;
    // The derivatives of a tree at the placed node n by the unknowns of the node and by the
    // scalars, into row r: each term's value there (a trial basis function is 1 at its own node).
    auto jacobian_row = [&](int r, int n, const treevector& terms) {
        for (int jj = 1; jj <= nv && jj <= terms.count; ++jj) {
            const int col = q.rows[jj][n];
            if (absent(terms[jj]) || !col) continue;
            if (const double x = node_value(w.ctx, terms[jj], n); x != 0) J->add(r, col, x);
        }
        for (int sk = 1; sk <= ns && nv + sk <= terms.count; ++sk)
            if (!absent(terms[nv + sk])) J->add(r, q.scalar_rows[std::size_t(sk)], node_value(w.ctx, terms[nv + sk], n));
    };
    // Point equations: rows overwritten by the equation at the node.
    for (int j = 1; j <= nv && points; ++j) {
        if (!q.point_vars[std::size_t(j)]) continue;
        eqn* e = j <= in_.problem->equations.count ? &in_.problem->equations[j] : nullptr;
        if (!e) continue;
        for (int n = 1; n <= m.NODES; ++n) {
            const int r = q.rows[j][n];
            if (!r || !q.node_cell[std::size_t(n)]) continue;
            const int g = m.CELLREG[q.node_cell[std::size_t(n)]];
            place_at_node(w, n);
            if (kind == pass_residual || kind == pass_source) {
                const treevector& terms = kind == pass_residual ? e->galerkin : e->source;
                tree* t = g <= terms.count ? terms[g] : nullptr;
                (*F)[r] = absent(t) ? 0.0 : node_value(w.ctx, t, n);
            } else if (kind == pass_jacobian) {
                ldvector& row = J->row(r);
                double* vals = row.values();
                for (int p = 1; p <= row.count(); ++p) vals[p] = 0;
                if (g <= e->volume_jacobian.count) jacobian_row(r, n, e->volume_jacobian[g]);
            }
        }
    }
    // Point loads: the condition's value at the node joins the node's row.
    for (int j = 1; j <= nv && loads && kind != pass_source; ++j)
        for (int t = 1; t <= q.lbc_nodes[j].count(); ++t) {
            const int n = q.lbc_nodes[j][t], r = q.rows[j][n];
            bcrec& rec = in_.problem->bcs[q.lbc_bcs[j][t]];
            const int pos = in_.problem->bcs.lookup_region_bc(q.lbc_bcs[j][t], m.CELLREG[q.node_cell[std::size_t(n)]]);
            place_at_node(w, n);
            w.point.boundary = 1;
            if (kind == pass_residual) {
                tree* term = pos <= rec.regterms.count ? rec.regterms[pos] : nullptr;
                if (!absent(term)) (*F)[r] += node_value(w.ctx, term, n);
            } else if (kind == pass_jacobian && pos <= rec.regjac1.count) {
                jacobian_row(r, n, rec.regjac1[pos]);
            }
        }
    w.ctx.point = nullptr;
}

}  // namespace fem
