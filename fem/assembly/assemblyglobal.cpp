// Scalar (global) variables and constraints in the discrete system.
//
// A scalar variable has one unknown for the whole problem, after the nodal
// unknowns; its equation (the problem's global equation) is a scalar
// expression of the scalars and of integrals of the nodal fields.  Its row is
// dense (every column of the system) and so is its column (every row gains
// it): the cells add the equation's derivatives by the nodal values (the
// basis-weighted cell values of its integrals' derivatives) into the row, and
// the nodal equations' derivatives by the scalar (Galerkin columns) into the
// column; the scalar-by-scalar derivatives are the equation's own.
//
// A constraint c(u) = 0 (an expression of integrals) takes a Lagrange
// multiplier lambda, one unknown after the scalars.  Its row holds dc/du over
// the cells its integrals cover and its column the same values (the system is
// bordered symmetrically); the nodal rows of the residual carry lambda dc/du,
// so that J is the derivative of F also in the multiplier's column and Newton's
// residual vanishes at the constrained solution.  A constraint whose row has
// no term at all gets the row lambda = 0 instead of a singular diagonal.
// Everything a cell adds goes to positions of that cell's node unknowns in the
// dense rows and to the cell's own node rows, so the coloured passes stay free
// of locks and bit-identical for any worker count.
#include <algorithm>
#include <string>

#include "base/runtime/rtcontext.h"
#include "base/runtime/rtexception.h"
#include "expr/analysis/formulas.h"
#include "expr/eval/celleval.h"
#include "expr/eval/treeval.h"
#include "expr/trees/trees.h"
#include "fem/assembly/assembly.h"
#include "fem/assembly/assemblyspace.h"
#include "fem/elements/element.h"
#include "fem/elements/localize.h"
#include "fem/elements/meshpoint.h"
#include "mesh/model/coremesh.h"
#include "numeric/sparse/sparsemx.h"

namespace fem {

namespace {

bool absent(const tree* t) { return !t || t->op == ops::realzero; }

// The term of a scalar equation or constraint for a region and a variable; null when none.
tree* record_term(constraint& rec, int region, int variable) {
    if (region < 1 || region > rec.jacobian.count) return nullptr;
    treevector& row = rec.jacobian[region];
    return variable >= 1 && variable <= row.count ? row[variable] : nullptr;
}

// Whether the region (or, through a side's boundary, the side region) of the cell is covered.
bool covers(const constraint& rec, const coremesh& m, int c, int dim) {
    const int g = m.CELLREG[c];
    if (rec.regions.count() == 0 && rec.regions2.count() == 0 && rec.faces.count() == 0 && rec.edges.count() == 0)
        return true;  // no cover recorded: the integrals range over the whole domain
    if (rec.regions.test(g)) return true;
    if (!rec.regions2.test(g)) return false;
    for (int s = 1; s <= dim + 1; ++s) {
        const int id = m.BDID(c, s);
        if (id > 0 && (rec.edges.test(id) || rec.faces.test(id))) return true;
    }
    return false;
}

// Evaluates a scalar tree on the solver thread; a failure is a script error at the failing term.
double scalar_value(evalcontext& ctx, tree* t) {
    ctx.point = nullptr;
    ctx.current = nullptr;
    try {
        return treeval::eval_root(ctx, t);
    } catch (rt_exception& e) {
        if (e.code == rt_interrupt || e.code == rt_halt) throw;
        tree* at = ctx.current ? ctx.current : t;
        ctx.current = nullptr;
        if (at && at->position.line > 0) Thrower::node_error(at, e.message.c_str());
        throw;
    }
}

}  // namespace

void assembly::map_globals() {
    equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int nv = in_.nvars, ns = in_.nscalars, nq = in_.nconstraints;
    if (ns > in_.problem->global_equations.count) UNCLE("assembly: more scalars than global equations");
    if (nq > in_.problem->constraints.count) UNCLE("assembly: more constraints than the problem has");
    q.nnodal = q.nunknowns;
    int r = q.nnodal;
    q.scalar_rows.assign(std::size_t(ns + 1), 0);
    for (int k = 1; k <= ns; ++k) {
        q.scalar_rows[std::size_t(k)] = ++r;
        q.row_variable.append(nv + k);
        q.row_node.append(0);
    }
    q.constraint_rows.assign(std::size_t(nq + 1), 0);
    for (int k = 1; k <= nq; ++k) {
        q.constraint_rows[std::size_t(k)] = ++r;
        q.row_variable.append(nv + ns + k);
        q.row_node.append(0);
    }
    q.nunknowns = r;
    q.row_fixed.resize(std::size_t(r + 1), 0);
    // The cells of each constraint: live cells its integrals cover that carry a term of it.
    q.constraint_cells.assign(std::size_t(nq + 1), {});
    q.in_constraint.assign(std::size_t(m.NCELLS + 1), 0);
    for (int k = 1; k <= nq; ++k) {
        constraint& rec = in_.problem->constraints[k];
        for (int c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || !covers(rec, m, c, dim_)) continue;
            bool term = false;
            for (int j = 1; j <= nv && !term; ++j)
                term = in_.run->is_active(j, m.CELLREG[c]) && !absent(record_term(rec, m.CELLREG[c], j));
            if (!term) continue;
            q.constraint_cells[std::size_t(k)].push_back(c);
            q.in_constraint[std::size_t(c)] = 1;
        }
    }
}

void assembly::global_pattern(SparseMx& J) const {
    const equation_map& q = map_;
    const int nvar = q.nunknowns - in_.nconstraints;  // nodal and scalar unknowns
    // Scalar rows: every column.
    for (int k = 1; k <= in_.nscalars; ++k) {
        ldvector& row = J.row(q.scalar_rows[std::size_t(k)]);
        row.create(q.nunknowns);
        for (int c = 1; c <= q.nunknowns; ++c) row.key(c) = c;
    }
    // Constraint rows: the nodal and scalar columns and the row's own diagonal.
    for (int k = 1; k <= in_.nconstraints; ++k) {
        const int r = q.constraint_rows[std::size_t(k)];
        ldvector& row = J.row(r);
        row.create(nvar + 1);
        for (int c = 1; c <= nvar; ++c) row.key(c) = c;
        row.key(nvar + 1) = r;
    }
}

void assembly::refresh_integrals() {
    if (in_.refresh_integrals) in_.refresh_integrals(values_);
}

void assembly::cell_globals(int kind, int c, workspace& w, dvector* F, SparseMx* J) {
    if (kind != pass_residual && kind != pass_jacobian) return;
    const equation_map& q = map_;
    coremesh& m = *in_.mesh;
    const int k = nodes_per_cell_, nv = in_.nvars, ns = in_.nscalars;
    const int extra = q.nunknowns - q.nnodal;
    const bool constrained = in_.nconstraints > 0 && q.in_constraint[std::size_t(c)];
    if (kind == pass_residual && !constrained) return;
    const int g = m.CELLREG[c];
    const int* nodix = &m.NODIX(c, 1);
    // Boundary integrals need the side points, loaded by the cell pass only for natural sides.
    if (!q.natural_sides[std::size_t(c)]) {
        bool boundary = false;
        for (int s = 1; s <= dim_ + 1; ++s) boundary = boundary || m.BDID(c, s) > 0;
        if (boundary) treeval::load_cell_sides(w.ctx, w.e);
    }
    if (kind == pass_jacobian)
        for (int sk = 1; sk <= ns; ++sk) {
            constraint& rec = in_.problem->global_equations[sk];
            double* srow = J->row(q.scalar_rows[std::size_t(sk)]).values();  // dense: column c at position c
            for (int j = 1; j <= nv; ++j) {
                if (!in_.run->is_active(j, g)) continue;
                const lvector& rows = q.rows[j];
                // The scalar equation's derivatives by the nodal values of j.
                if (tree* t = record_term(rec, g, j); !absent(t)) {
                    treeval::eval_basis_root(w.ctx, w.v, t, &rec);
                    if (w.v.count() == k)
                        for (int a = 1; a <= k; ++a)
                            if (int col = rows[nodix[a - 1]]) srow[col] += w.v[a];
                }
                // Equation j's derivative by the scalar: its Galerkin column.
                if (tree* t = equation_term(pass_jacobian, j, g, nv + sk); !absent(t)) {
                    if (q.upwind_vars[std::size_t(j)]) set_upwinding(w, j, g);  // as the equation's own rows
                    treeval::cell_vector(w.ctx, w.M, t);
                    if (w.ctx.upwinding) treeval::upwind_weights(w.ctx, nullptr, nullptr, 0);
                    if (w.M.rows() == k)
                        for (int a = 1; a <= k; ++a)
                            if (int r = rows[nodix[a - 1]]) {
                                ldvector& row = J->row(r);
                                row.values()[row.count() - extra + sk] += w.M(a, 1);
                            }
                }
            }
        }
    if (!constrained) return;
    for (int cq = 1; cq <= in_.nconstraints; ++cq) {
        const std::vector<int>& cells = q.constraint_cells[std::size_t(cq)];
        if (!std::binary_search(cells.begin(), cells.end(), c)) continue;
        constraint& rec = in_.problem->constraints[cq];
        const int rc = q.constraint_rows[std::size_t(cq)];
        const double lambda = values_[nv + ns + cq][1];
        double* crow = kind == pass_jacobian ? J->row(rc).values() : nullptr;  // column c at position c
        for (int j = 1; j <= nv; ++j) {
            if (!in_.run->is_active(j, g)) continue;
            tree* t = record_term(rec, g, j);
            if (absent(t)) continue;
            treeval::eval_basis_root(w.ctx, w.v, t, &rec);
            if (w.v.count() != k) continue;
            const lvector& rows = q.rows[j];
            for (int a = 1; a <= k; ++a) {
                const int col = rows[nodix[a - 1]];
                if (!col) continue;
                if (kind == pass_residual) {
                    (*F)[col] += lambda * w.v[a];
                } else {
                    crow[col] += w.v[a];
                    ldvector& row = J->row(col);
                    row.values()[row.count() - extra + ns + cq] += w.v[a];
                }
            }
        }
    }
}

void assembly::global_rows(int kind, dvector* F, SparseMx* J) {
    const equation_map& q = map_;
    const int nv = in_.nvars, ns = in_.nscalars;
    if (ns + in_.nconstraints == 0) return;
    workspace& w = *spaces_[0];
    w.ctx.solution = &values_;
    for (int sk = 1; sk <= ns; ++sk) {
        constraint& rec = in_.problem->global_equations[sk];
        const int r = q.scalar_rows[std::size_t(sk)];
        if (kind == pass_residual) {
            (*F)[r] = absent(rec.residual) ? 0.0 : scalar_value(w.ctx, rec.residual);
            continue;
        }
        // The scalar-by-scalar derivatives: the terms of the first region that has any.
        int g = 1;
        while (g <= rec.jacobian.count && rec.jacobian[g].count == 0) ++g;
        if (g > rec.jacobian.count) continue;
        for (int sj = 1; sj <= ns; ++sj)
            if (tree* t = record_term(rec, g, nv + sj); !absent(t))
                J->add(r, q.scalar_rows[std::size_t(sj)], scalar_value(w.ctx, t));
    }
    for (int cq = 1; cq <= in_.nconstraints; ++cq) {
        const int r = q.constraint_rows[std::size_t(cq)];
        const bool empty = q.constraint_cells[std::size_t(cq)].empty();
        constraint& rec = in_.problem->constraints[cq];
        if (kind == pass_residual) {
            (*F)[r] = empty ? values_[nv + ns + cq][1] : absent(rec.residual) ? 0.0 : scalar_value(w.ctx, rec.residual);
        } else if (empty) {
            J->store(r, r, 1.0);
        }
    }
}

}  // namespace fem
