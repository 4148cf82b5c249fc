// Basis selectors and their constant tables.
//
// Every mesh cell, element record and shape-function call names its finite
// element basis by a one-byte selector 0..16: no basis, the Lagrange lines,
// triangles and tetrahedra of order one to three, and the bubble bases of
// the error estimates.  The tables below describe each basis (name, node
// count, dimension, vertices, order, nodes per side, split into linear
// sub-cells, the linear basis of the same dimension) and are read directly
// by index; only the shape-function operations check a selector.
#pragma once

#include <cstdint>

namespace fem {

// The one-byte code of a basis.
using basis_selector = std::uint8_t;

// The seventeen selectors.
enum : basis_selector {
    no_basis = 0,
    lin2 = 1, lin3 = 2, lin4 = 3,
    tri3 = 4, tri6 = 5, tri9 = 6, tri10 = 7,
    tet4 = 8, tet10 = 9, tet20 = 10,
    linerr = 11, trierr = 12, teterr = 13, linerr2 = 14, trierr3 = 15, teterr4 = 16,
};

// Number of selectors.
inline constexpr int basis_count = 17;

// Name of each basis, NUL-padded to ten characters.
extern const char basis_name[basis_count][10];
// Nodes (and shape functions) of each basis.
extern const std::uint8_t basis_nodes[basis_count];
// Dimension of the reference cell.
extern const std::uint8_t basis_dimension[basis_count];
// Vertices of the cell (0 for the error bases).
extern const std::uint8_t basis_vertices[basis_count];
// Polynomial order (0 for no basis and the error bases).
extern const std::uint8_t basis_order[basis_count];
// Nodes on one side of the cell; two cells are neighbours when they share this many.
extern const std::uint8_t basis_side_nodes[basis_count];
// Entries of the basis's sub-cell list.
extern const std::uint8_t basis_subcell_count[basis_count];
// The linear selector of the same dimension (0 for no basis).
extern const basis_selector vertex_basis[basis_count];
// Selector of a cell by [dimension 0..3][order 0..3]; the cubic triangle is tri9.
extern const basis_selector order_basis[4][4];
// Split of a cell into linear sub-cells: 1-based tuples of dim+1 node numbers
// (entries 0 and 11..16 null).  For tri9 node 10 stands for the centroid.
extern const std::uint8_t* const basis_subcells[basis_count];
// Natural coordinates of the reference-cell centroid by dimension 0..3.
extern const double reference_centroid[4][4];

namespace basis {
// Raises the internal error "ILLEGAL BASIS=%d" for the selector.
[[noreturn]] void illegal_basis(int selector);
}  // namespace basis

}  // namespace fem
