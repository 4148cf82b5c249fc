// Quadrature rules over the reference point, line, triangle and tetrahedron.
//
// A rule holds natural (barycentric) points and weights that sum to 1, so an
// integral over a real cell is the sum of weight x integrand x the measure
// factor of the local point.  Every thread's evaluation context owns a
// volume rule and a side rule picked by the problem's dimension and ORDER
// from the two point-count tables (the fits' contexts from the two tables of
// the integral rules, which are exact to a higher degree); the static rules
// `basis_quadrature` (one per Lagrange selector) integrate curved cells.
// Beyond the fixed rules a triangle accepts 25 points and a tetrahedron 64
// and 125: conical products of Gauss-Jacobi rules, exact to degree 9, 7 and
// 9, with positive weights and every point inside the cell.
//
// A rule also keeps the reference values and natural derivatives of the
// bases it was tabulated for, one block per point, so that assembly reads
// them in its inner loop instead of evaluating shape functions again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "base/containers/dvector.h"
#include "expr/eval/evalpoint.h"
#include "fem/elements/basis.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

// Values and natural derivatives of one basis at every point of one rule.
struct basis_table {
    basis_selector selector = 0;
    int nodes = 0;           // basis functions
    int dim = 0;             // natural derivative rows
    dvector values;          // values[(q-1)*nodes + j]
    dmatrix derivatives[4];  // derivatives[r](q, j) = dN_j/dxi_r at point q (rows 1..dim used)

    // N_j at point q.
    double value(int q, int j) const { return values[(q - 1) * nodes + j]; }
    // The values at point q as a 1-based pointer (entry j is N_j).
    const double* values_at(int q) const { return values.elements() + (q - 1) * nodes - 1; }
};

// One integration rule: the evaluator's rule record (count, dim, points,
// weights) with the tables of the bases tabulated at its points.
class quadrature : public ::quadrature {
public:
    quadrature() = default;
    quadrature(const quadrature&) = delete;
    quadrature& operator=(const quadrature&) = delete;
    ~quadrature() { release(*this); }

    // Makes the rule of that dimension and point count (kept when unchanged,
    // with its tables); an unaccepted count raises "Illegal quadrature selector".
    static void init(quadrature& q, int dim, int count);
    // The same for a plain rule record (the evaluation contexts' rules).
    static void init(::quadrature& q, int dim, int count);
    // Frees the arrays and the basis tables.
    static void release(quadrature& q);
    using ::quadrature::release;
    // "QUADAC[%d]=(...) W=%g" per point.
    static void print(const ::quadrature& q, FILE* f);

    // Tabulates a basis at every point (kept when already tabulated); returns the table.
    const basis_table& tabulate(basis_selector s);
    // The table of a basis, null when it was not tabulated.
    const basis_table* table(basis_selector s) const {
        return s < basis_count && tables_[s] ? tables_[s].get() : nullptr;
    }

private:
    std::unique_ptr<basis_table> tables_[basis_count];
};

// Point counts of the volume rule by [dimension 0..3][ORDER 0..3].
extern const std::uint8_t volume_rule_points[4][4];
// Point counts of the side rule by [side dimension 0..2][ORDER 0..3].
extern const std::uint8_t side_rule_points[3][4];
// Point counts of the rules that fits, integrals and error norms integrate
// with, by [dimension 0..3][basis order 0..3]: exact to degree 2 x order + 2
// at least, and never below the assembly's rule of the same cell.  The
// square of an error of the basis' degree, (u - exact)^2, has a polynomial
// part of that degree on each cell, and a rule that misses it reports a norm
// that stays low by a fixed fraction however fine the mesh.
extern const std::uint8_t integral_rule_points[4][4];
// The same for the rule on one side, by [side dimension 0..2][basis order 0..3].
extern const std::uint8_t integral_side_points[3][4];
// The rules of the Lagrange selectors 1..10 (entry 0 and 11..16 empty).
extern quadrature basis_quadrature[basis_count];

// The rule of a cell of dimension d and its side rule for an ORDER (d 1..3, ORDER 0..3).
void init_rules(quadrature& volume, quadrature& side, int d, int order);
// Builds basis_quadrature once at start-up, each rule tabulated for its own selector.
void init_quadratures();

}  // namespace fem
