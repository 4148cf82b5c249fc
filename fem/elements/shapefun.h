// Shape functions of every basis, their derivatives and the reference nodes.
//
// The shape functions are closed-form polynomials in the natural
// (barycentric) coordinates b1..b4 of a point; in a cell of dimension d the
// independent coordinates are b1..bd and b(d+1) = 1 - the others, so a
// first derivative along xi_r is dN/db_r - dN/db(d+1) and second
// derivatives follow the same chain rule.  Every function here is a sum of
// at most two products of linear factors of the b's, held in a constant
// table per basis; values and exact derivatives come from the product rule.
// The node coordinates fix the node numbering that the mesh, the assembly
// and the plots share: vertices, then edge nodes, then face nodes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/containers/dvector.h"
#include "fem/elements/basis.h"
#include "numeric/dense/dmatrix.h"

namespace fem {

// Natural coordinates of the nodes of selectors 1..10: row 0 zero, rows 1..nodes
// (null for the other selectors).  The mesh's node table, re-exported.
inline constexpr const double (*const (&basis_node_coords)[basis_count])[4] = meshbasis::node_coords;

namespace basis {
// N_j at the point; 0 for a node outside 1..nodes, except that the one-function
// bases (no basis, linerr, trierr, teterr) give their function for any j.
double shape_value(const double* b, int j, basis_selector s);
// Every shape function of the basis at b into out[0 .. n-1] (the values shape_value gives); returns n.
int shape_values(const double* b, double* out, basis_selector s);
// dN_j/dxi_r into row r, column j of a dim x nodes matrix; returns the node count.
int shape_derivatives(const double* b, dmatrix& d, basis_selector s);
// out = t b + (1 - t) a for all four coordinates.
void interpolate_natural(double* out, const double* a, const double* b, double t);
// Writes before, "(b1,b2[,b3[,b4]])", after; n is the cell dimension.
void print_point(const double* b, FILE* f, int n, const char* before, const char* after);
// Sum over the first dim+1 coordinates of (a_i - b_i)^2.
double natural_distance2(const double* a, const double* b, basis_selector s);
// Its square root.
double natural_distance(const double* a, const double* b, basis_selector s);
}  // namespace basis

// The byte record of the basis family (a count, a limit and limit + 1 bytes).
struct basisfun {
    std::uint16_t count = 0;       // bytes in use
    std::uint16_t limit = 0;       // bytes allocated minus one; 0 without an array
    std::uint8_t* bytes = nullptr;  // owned array

    basisfun() = default;
    basisfun(const basisfun&) = delete;
    basisfun& operator=(const basisfun&) = delete;
    ~basisfun() { release(*this); }

    // Grows to max(count, limit) + 1 zeroed bytes keeping the old ones; count becomes count.
    static void resize(basisfun& r, int count, int limit);
    // Frees the array.
    static void release(basisfun& r);

    // N_1..N_n into values[1..n]; returns n.
    static int shape_values(const double* b, dvector& values, basis_selector s);
    // d2N/dxi1^2 of a line basis (or no basis); others raise "ILLEGAL BASIS=%d".
    static int shape_hessian_1d(const double* b, dvector& h11, basis_selector s);
    // Second derivatives (11, 12, 22) of a triangle basis (or no basis).
    static int shape_hessian_2d(const double* b, dvector& h11, dvector& h12, dvector& h22, basis_selector s);
    // Second derivatives (11, 12, 13, 22, 23, 33) of a tetrahedron basis (or no basis).
    static int shape_hessian_3d(const double* b, dvector& h11, dvector& h12, dvector& h13, dvector& h22,
                                dvector& h23, dvector& h33, basis_selector s);
};

}  // namespace fem
